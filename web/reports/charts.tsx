// The bar chart of the dashboard and the reports page, apart from the other shared pieces: its
// chart library is the heaviest code of the money screens and the lists never draw it.
import { Bar, BarChart, Cell, LabelList, ResponsiveContainer, Tooltip as ChartTooltip, XAxis } from 'recharts';
import s from './reports.module.css';

export interface BarDatum {
  key: string;
  tick: string;
  name: string;
  value: number;
  detail?: string;
}

export function SalesBars({
  bars,
  highlight,
  format,
  label,
  topLabel,
  minHeight = 96,
  maxBarSize = 22,
}: {
  bars: readonly BarDatum[];
  highlight: string | null;
  format: (v: number) => string;
  label: string;
  topLabel?: string;
  minHeight?: number;
  maxBarSize?: number;
}) {
  const aria = `${label}: ${bars.map((b) => `${b.name} ${format(b.value)}`).join(', ')}`;
  return (
    <div role="img" aria-label={aria} className={s.chartBox} style={{ height: minHeight }}>
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={bars as BarDatum[]} barCategoryGap="28%" margin={{ top: topLabel ? 20 : 4, right: 0, left: 0, bottom: 0 }}>
          <XAxis dataKey="key" tickFormatter={(k: string) => bars.find((b) => b.key === k)?.tick ?? ''} interval={0} tickLine={false} tick={{ fontSize: 12, fill: 'var(--text-secondary)' }} axisLine={{ stroke: 'var(--line)' }} />
          <ChartTooltip
            cursor={false}
            content={({ active, payload }) => {
              const d = active && payload && payload[0] ? (payload[0].payload as BarDatum) : null;
              if (!d) return null;
              return (
                <div style={{ background: '#1a1a1a', color: '#fff', borderRadius: 6, padding: '6px 8px', fontSize: 12 }}>
                  <div>{d.name}</div>
                  <div style={{ fontWeight: 600 }}>{format(d.value)}</div>
                  {d.detail && <div>{d.detail}</div>}
                </div>
              );
            }}
          />
          <Bar dataKey="value" radius={[3, 3, 0, 0]} isAnimationActive={false} maxBarSize={maxBarSize}>
            {bars.map((b) => (
              <Cell key={b.key} fill={b.key === highlight ? '#51C17E' : '#EDEBE4'} />
            ))}
            {topLabel && (
              <LabelList
                dataKey="key"
                position="top"
                content={(p) => {
                  const props = p as { x?: number; y?: number; width?: number; value?: string };
                  if (props.value !== highlight) return null;
                  return (
                    <text x={(props.x ?? 0) + (props.width ?? 0) / 2} y={(props.y ?? 0) - 6} textAnchor="middle" fontSize={12} fontWeight={500}>
                      {topLabel}
                    </text>
                  );
                }}
              />
            )}
          </Bar>
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}
