import type { ComponentPropsWithRef, KeyboardEvent, ReactNode } from 'react';
import styles from './Table.module.css';
import { IconButton } from './Button';
import { cx } from './cx';
import { Icon, renderIcon, type IconLike } from './icons';
import { Menu, MenuCheckItem, MenuItem, MenuLabel, MenuRadioGroup, MenuRadioItem, MenuSeparator, MenuSub } from './Menu';

export interface Column<T> {
  key: string;
  header: ReactNode;
  /** CSS width ("8rem", "20%", 120). */
  width?: string | number;
  align?: 'left' | 'right';
  sortable?: boolean;
  /** Let long text wrap (otherwise cells stay on one line). */
  wrap?: boolean;
  render: (row: T, index: number) => ReactNode;
}

export interface SortState {
  key: string;
  dir: 'asc' | 'desc';
}

export interface DataTableProps<T> {
  columns: Column<T>[];
  data: T[];
  rowKey: (row: T, index: number) => string;
  onRowClick?: (row: T, index: number) => void;
  loading?: boolean;
  page?: number;
  total?: number;
  pageSize?: number;
  onPageChange?: (page: number) => void;
  emptyState?: ReactNode;
  /** Replaces the pager. */
  footer?: ReactNode;
  /** Toolbar: the search slot at the left. */
  search?: ReactNode;
  /** Toolbar: filter and view menus at the right. */
  tools?: ReactNode;
  /** Toolbar: buttons after the tools. */
  actions?: ReactNode;
  /** What the rows are, after the pager's count: "sales". */
  noun?: string;
  selectedKey?: string | null;
  sort?: SortState | null;
  onSort?: (key: string) => void;
  /** Dims the toolbar and the pager and makes them unusable. */
  offline?: boolean;
  /** Accessible name of the table. */
  label?: string;
  className?: string;
}

// Made on first use: the first formatter for a locale loads that locale's data, a cost the
// start-up script should not pay for a pager nobody has drawn yet.
let groupingFormat: Intl.NumberFormat | null = null;
const grouping = { format: (n: number) => (groupingFormat ??= new Intl.NumberFormat('en-NG')).format(n) };

/** The pager's words: "1–10 of 11 sales" and "Page 1 of 2". */
export function pagerText(page: number, pageSize: number, total: number, noun?: string): { range: string; pages: string; pageCount: number } {
  const pageCount = Math.max(1, Math.ceil(total / pageSize));
  const first = total === 0 ? 0 : (page - 1) * pageSize + 1;
  const last = Math.min(total, page * pageSize);
  return {
    range: `${grouping.format(first)}–${grouping.format(last)} of ${grouping.format(total)}${noun ? ` ${noun}` : ''}`,
    pages: `Page ${page} of ${pageCount}`,
    pageCount,
  };
}

export function DataTable<T>({
  columns,
  data,
  rowKey,
  onRowClick,
  loading,
  page = 1,
  total = 0,
  pageSize = 10,
  onPageChange,
  emptyState,
  footer,
  search,
  tools,
  actions,
  noun,
  selectedKey,
  sort,
  onSort,
  offline = false,
  label,
  className,
}: DataTableProps<T>) {
  const showPager = footer === undefined && onPageChange !== undefined && total > pageSize;
  const hasToolbar = search !== undefined || tools !== undefined || actions !== undefined;
  const placeholderRows = Math.max(1, Math.min(5, pageSize));
  const words = pagerText(page, pageSize, total, noun);

  const onRowKey = (e: KeyboardEvent<HTMLTableRowElement>, row: T, index: number) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onRowClick?.(row, index);
    }
  };

  return (
    <div className={cx(styles.wrap, className)}>
      {hasToolbar && (
        <ListToolbar search={search} tools={tools} actions={actions} disabled={offline} />
      )}
      <div className={styles.scroller}>
        {/* Columns are laid out from the widths given, never from the cells' text: a long name is cut
            inside its column (the whole text on hover) rather than pushing the others out of the frame. */}
        <table className={cx(styles.table, styles.fixed)} aria-label={label} aria-busy={loading || undefined}>
          <colgroup>
            {columns.map((c) => (
              <col key={c.key} style={c.width !== undefined ? { width: c.width } : undefined} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {columns.map((c) => {
                const right = c.align === 'right';
                const current = sort && sort.key === c.key ? sort.dir : null;
                const ariaSort = current === 'asc' ? 'ascending' : current === 'desc' ? 'descending' : undefined;
                const arrow = current ? <Icon name={current === 'asc' ? 'ArrowUp' : 'ArrowDown'} size={14} /> : null;
                return (
                  <th key={c.key} scope="col" className={cx(styles.th, right && styles.right)} aria-sort={ariaSort}>
                    {c.sortable && onSort ? (
                      <button type="button" className={cx(styles.sortButton, current && styles.sorted)} onClick={() => onSort(c.key)}>
                        {right && arrow}
                        {c.header}
                        {!right && arrow}
                      </button>
                    ) : (
                      c.header
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {loading
              ? Array.from({ length: placeholderRows }, (_, i) => (
                  <tr key={`placeholder-${i}`} className={styles.row} aria-hidden>
                    {columns.map((c, j) => (
                      <td key={c.key} className={cx(styles.td, c.align === 'right' && styles.right)}>
                        <span
                          className={styles.skeleton}
                          style={{ width: `${40 + ((i * 17 + j * 29) % 45)}%`, marginLeft: c.align === 'right' ? 'auto' : undefined }}
                        />
                      </td>
                    ))}
                  </tr>
                ))
              : data.length === 0
                ? (
                  <tr>
                    <td colSpan={columns.length} className={styles.empty}>
                      {emptyState ?? 'No records found.'}
                    </td>
                  </tr>
                )
                : data.map((row, index) => {
                    const key = rowKey(row, index);
                    const selected = selectedKey !== undefined && selectedKey !== null && key === selectedKey;
                    return (
                      <tr
                        key={key}
                        className={cx(styles.row, onRowClick && styles.clickable, selected && styles.selected)}
                        tabIndex={onRowClick ? 0 : undefined}
                        aria-selected={selectedKey !== undefined ? selected : undefined}
                        data-selected={selected || undefined}
                        onClick={onRowClick ? () => onRowClick(row, index) : undefined}
                        onKeyDown={onRowClick ? (e) => onRowKey(e, row, index) : undefined}
                      >
                        {columns.map((c) => {
                          const content = c.render(row, index);
                          const plain = typeof content === 'string' || typeof content === 'number' ? String(content) : undefined;
                          return (
                            <td key={c.key} title={c.wrap ? undefined : plain} className={cx(styles.td, c.align === 'right' && styles.right, c.wrap && styles.wrapCell)}>
                              {content}
                            </td>
                          );
                        })}
                      </tr>
                    );
                  })}
          </tbody>
        </table>
      </div>
      {footer !== undefined && <div className={styles.footer}>{footer}</div>}
      {showPager && (
        <div className={cx(styles.pager, offline && styles.dimmed)} inert={offline || undefined}>
          <span>{words.range}</span>
          <span className={styles.pagerEnd}>
            <span>{words.pages}</span>
            <IconButton icon="ChevronLeft" label="Previous page" disabled={page <= 1} onClick={() => onPageChange!(page - 1)} />
            <IconButton icon="ChevronRight" label="Next page" disabled={page >= words.pageCount} onClick={() => onPageChange!(page + 1)} />
          </span>
        </div>
      )}
    </div>
  );
}

export interface ListToolbarProps {
  search?: ReactNode;
  tools?: ReactNode;
  actions?: ReactNode;
  disabled?: boolean;
}

/** Search at the left, tools and actions at the right. */
export function ListToolbar({ search, tools, actions, disabled }: ListToolbarProps) {
  return (
    <div className={cx(styles.toolbar, disabled && styles.dimmed)} inert={disabled || undefined}>
      {search !== undefined && <div className={styles.toolbarSearch}>{search}</div>}
      <div className={styles.toolbarEnd}>
        {tools}
        {actions}
      </div>
    </div>
  );
}

export interface ToolButtonProps extends ComponentPropsWithRef<'button'> {
  icon?: IconLike;
  /** Marked with a dot: a filter is set. */
  marked?: boolean;
  chevron?: boolean;
}

/** The small outlined button that opens a list's filter and view menus. */
export function ToolButton({ icon, marked, chevron = true, className, children, type = 'button', ...rest }: ToolButtonProps) {
  return (
    <button type={type} className={cx(styles.tool, marked && styles.toolSet, className)} {...rest}>
      {marked && <span className={styles.toolDot} aria-hidden />}
      {icon && <span className={styles.toolIcon}>{renderIcon(icon, 16)}</span>}
      {children}
      {chevron && (
        <span className={styles.toolChevron}>
          <Icon name="ChevronDown" size={14} />
        </span>
      )}
    </button>
  );
}

export interface MenuOption {
  value: string;
  label: string;
  count?: number;
}

export interface FilterMenuProps {
  label: string;
  /** The "any" entry's text ("All statuses"). */
  anyLabel: string;
  anyCount?: number;
  value: string;
  options: MenuOption[];
  onChange: (value: string) => void;
}

const countHint = (n: number | undefined) => (n === undefined ? undefined : grouping.format(n));

/** One filter: the "any" entry first, then the options with their counts. */
export function FilterMenu({ label, anyLabel, anyCount, value, options, onChange }: FilterMenuProps) {
  const chosen = value ? options.find((o) => o.value === value) : undefined;
  return (
    <Menu
      align="start"
      trigger={
        <ToolButton marked={!!value} aria-label={value ? `${label}: ${chosen?.label ?? value}. Change` : label}>
          {label}
        </ToolButton>
      }
    >
      <MenuRadioGroup value={value} onValueChange={onChange}>
        <MenuRadioItem value="" hint={countHint(anyCount)}>
          {anyLabel}
        </MenuRadioItem>
        <MenuSeparator />
        {options.map((o) => (
          <MenuRadioItem key={o.value} value={o.value} hint={countHint(o.count)}>
            {o.label}
          </MenuRadioItem>
        ))}
      </MenuRadioGroup>
    </Menu>
  );
}

export interface ViewMenuProps {
  value: string;
  options: MenuOption[];
  onChange: (value: string) => void;
}

/** "View: <label>" and a single choice. */
export function ViewMenu({ value, options, onChange }: ViewMenuProps) {
  const chosen = options.find((o) => o.value === value);
  return (
    <Menu align="start" trigger={<ToolButton>{`View: ${chosen?.label ?? value}`}</ToolButton>}>
      <MenuRadioGroup value={value} onValueChange={onChange}>
        {options.map((o) => (
          <MenuRadioItem key={o.value} value={o.value} hint={countHint(o.count)}>
            {o.label}
          </MenuRadioItem>
        ))}
      </MenuRadioGroup>
    </Menu>
  );
}

export interface FilterSpec {
  label: string;
  anyLabel: string;
  value: string;
  options: MenuOption[];
  onChange: (value: string) => void;
}

/** Several filters behind one "Filters" button, one submenu each. */
export function FiltersMenu({ filters }: { filters: FilterSpec[] }) {
  const set = filters.filter((f) => f.value !== '').length;
  return (
    <Menu
      align="start"
      trigger={
        <ToolButton icon="SlidersHorizontal" marked={set > 0} aria-label={set > 0 ? `Filters: ${set} set` : 'Filters'}>
          Filters
        </ToolButton>
      }
    >
      {filters.map((f) => {
        const chosen = f.value ? (f.options.find((o) => o.value === f.value)?.label ?? f.value) : f.anyLabel;
        return (
          <MenuSub key={f.label} label={f.label} value={chosen}>
            <MenuRadioGroup value={f.value} onValueChange={f.onChange}>
              <MenuRadioItem value="">{f.anyLabel}</MenuRadioItem>
              <MenuSeparator />
              {f.options.map((o) => (
                <MenuRadioItem key={o.value} value={o.value} hint={countHint(o.count)}>
                  {o.label}
                </MenuRadioItem>
              ))}
            </MenuRadioGroup>
          </MenuSub>
        );
      })}
      <MenuSeparator />
      <MenuItem disabled={set === 0} onSelect={() => filters.forEach((f) => f.value !== '' && f.onChange(''))}>
        Clear filters
      </MenuItem>
    </Menu>
  );
}

export interface ColumnsMenuProps {
  /** The optional columns. */
  options: Array<{ value: string; label: string }>;
  /** The values of the optional columns shown now. */
  shown: string[];
  onToggle: (value: string) => void;
}

/** Which optional columns the list shows. */
export function ColumnsMenu({ options, shown, onToggle }: ColumnsMenuProps) {
  const more = options.filter((o) => shown.includes(o.value)).length;
  const name = more > 0 ? `Columns: ${more} more shown` : 'Columns';
  return (
    <Menu
      tip={name}
      trigger={<ToolButton icon="Columns3" chevron={false} marked={more > 0} aria-label={name} className={styles.toolSquare} />}
    >
      <MenuLabel>Show in the list</MenuLabel>
      {options.map((o) => (
        <MenuCheckItem key={o.value} checked={shown.includes(o.value)} onCheckedChange={() => onToggle(o.value)}>
          {o.label}
        </MenuCheckItem>
      ))}
    </Menu>
  );
}
