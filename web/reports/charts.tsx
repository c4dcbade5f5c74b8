// The bar chart of the dashboard and the reports page, apart from the other shared pieces: its
// chart library is the heaviest code of the money screens and the lists never draw it.
import { useState } from 'react';
import { Bar, BarChart, LabelList, ResponsiveContainer, Tooltip as ChartTooltip, XAxis, type BarShapeProps, type XAxisTickContentProps } from 'recharts';
import s from './reports.module.css';

export interface BarDatum {
  key: string;
  tick: string;
  name: string;
  value: number;
  detail?: string;
}

// The size each chart was last drawn at, by where it stands. Drawn again (another period, the page
// opened again), a chart starts at that size: otherwise its container first draws nothing, then
// measures its box and draws the chart in a second pass. A box that changed size since is measured
// and the chart drawn again before it is shown, as before.
const lastSize = new Map<string, { width: number; height: number }>();

export function SalesBars({
  place,
  bars,
  highlight,
  format,
  label,
  topLabel,
  minHeight = 96,
  maxBarSize = 22,
}: {
  // Where the chart stands, as one name for each place.
  place: string;
  bars: readonly BarDatum[];
  highlight: string | null;
  format: (v: number) => string;
  label: string;
  topLabel?: string;
  minHeight?: number;
  maxBarSize?: number;
}) {
  const aria = `${label}: ${bars.map((b) => `${b.name} ${format(b.value)}`).join(', ')}`;
  // Only the bars that carry a label get a tick: on a year of weeks most carry none, and each tick
  // costs the chart a text to lay out and draw.
  const labels = new Map(bars.filter((b) => b.tick !== '').map((b) => [b.key, b.tick]));
  // The tooltip joins the chart once someone reaches for it, with the pointer or the keyboard: it
  // takes the shop's window about a fifth of the chart's drawing, and most charts are only looked at.
  const [reached, setReached] = useState(false);
  const reach = reached ? undefined : () => setReached(true);
  return (
    <div role="img" aria-label={aria} className={s.chartBox} style={{ height: minHeight }} onPointerEnter={reach} onFocus={reach}>
      <ResponsiveContainer
        width="100%"
        height="100%"
        initialDimension={lastSize.get(place)}
        onResize={(width, height) => {
          if (width > 0 && height > 0) lastSize.set(place, { width, height });
        }}
      >
        <BarChart data={bars as BarDatum[]} barCategoryGap="28%" margin={{ top: topLabel ? 20 : 4, right: 0, left: 0, bottom: 0 }}>
          <XAxis
            dataKey="key"
            ticks={[...labels.keys()]}
            interval={0}
            tickLine={false}
            tick={(t: XAxisTickContentProps) => <AxisTick x={Number(t.x)} y={Number(t.y)} width={Number(t.width)} text={labels.get(String(t.payload?.value)) ?? ''} />}
            axisLine={{ stroke: 'var(--line)' }}
          />
          {reached && (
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
          )}
          <Bar dataKey="value" isAnimationActive={false} maxBarSize={maxBarSize} shape={(p: BarShapeProps) => <BarShape {...p} highlight={highlight} />}>
            {topLabel && (
              <LabelList
                dataKey="key"
                position="top"
                content={(p) => {
                  const props = p as { x?: number; y?: number; width?: number; value?: string; parentViewBox?: { x?: number; width?: number } };
                  if (props.value !== highlight) return null;
                  const place = labelPlace(props.x ?? 0, props.width ?? 0, props.parentViewBox);
                  return (
                    <text x={place.x} y={(props.y ?? 0) - 6} textAnchor={place.anchor} fontSize={12} fontWeight={500}>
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

const RADIUS = 3;
// About half the width of the figure over the best bar: nearer an end of the chart than this, the
// figure is set from the bar's outer edge instead of its middle, so none of it is cut off.
const LABEL_HALF = 24;

// A name under a bar; the chart has no margin at its sides, so its axis runs from 0 to its width.
// It has no class of the chart library's own: the axis would read that text's font back from the
// page, which works out the styles of the whole page before it is drawn and draws the axis again,
// only to measure names it never thins out (every tick it is given is shown).
function AxisTick({ x, y, width, text }: { x: number; y: number; width: number; text: string }) {
  const place = labelPlace(x, 0, { x: 0, width }, true);
  return (
    <text x={place.x} y={y} dy="0.71em" textAnchor={place.anchor} fontSize={12} fill="var(--text-secondary)">
      {text}
    </text>
  );
}

// `toEdge`: a text near an end of the chart is set from the chart's own edge, not the bar's.
export function labelPlace(
  x: number,
  width: number,
  chart?: { x?: number; width?: number },
  toEdge = false,
): { x: number; anchor: 'start' | 'middle' | 'end' } {
  const middle = x + width / 2;
  if (chart?.x === undefined || chart.width === undefined) return { x: middle, anchor: 'middle' };
  const left = chart.x;
  const right = chart.x + chart.width;
  if (middle - left < LABEL_HALF) return { x: toEdge ? left : Math.max(left, x), anchor: 'start' };
  if (right - middle < LABEL_HALF) return { x: toEdge ? right : Math.min(right, x + width), anchor: 'end' };
  return { x: middle, anchor: 'middle' };
}

// One bar, its far corners rounded: drawn here rather than by the chart's own rectangle, which
// works out each bar's outline through several layers of its own.
export function BarShape({ x, y, width, height, payload, highlight }: BarShapeProps & { highlight: string | null }) {
  if (!(width > 0) || !height) return null;
  const down = height < 0;
  const top = down ? y + height : y;
  const h = Math.abs(height);
  const r = Math.min(RADIUS, width / 2, h);
  const fill = (payload as BarDatum | undefined)?.key === highlight ? '#51C17E' : '#EDEBE4';
  const d = down
    ? `M${x},${top}h${width}v${h - r}a${r},${r} 0 0 1 ${-r},${r}h${-(width - 2 * r)}a${r},${r} 0 0 1 ${-r},${-r}Z`
    : `M${x},${top + h}v${-(h - r)}a${r},${r} 0 0 1 ${r},${-r}h${width - 2 * r}a${r},${r} 0 0 1 ${r},${r}v${h - r}Z`;
  return <path className="recharts-rectangle" d={d} fill={fill} />;
}
