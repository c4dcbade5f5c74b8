import * as RadixSwitch from '@radix-ui/react-switch';
import {
  createContext,
  useContext,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type ComponentPropsWithRef,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import styles from './Field.module.css';
import { cx } from './cx';
import { Icon, renderIcon, type IconLike } from './icons';

interface FieldContextValue {
  id: string;
  describedBy?: string;
  invalid: boolean;
}

const FieldContext = createContext<FieldContextValue | null>(null);

/** The id, description and error state a field inherits from its surrounding `Field`. */
function useFieldProps(props: { id?: string; 'aria-describedby'?: string; 'aria-invalid'?: unknown; invalid?: boolean }) {
  const ctx = useContext(FieldContext);
  const invalid = props.invalid ?? (props['aria-invalid'] === true || props['aria-invalid'] === 'true' || ctx?.invalid || false);
  return {
    id: props.id ?? ctx?.id,
    'aria-describedby': [props['aria-describedby'], ctx?.describedBy].filter(Boolean).join(' ') || undefined,
    'aria-invalid': invalid || undefined,
  };
}

const FIELD_SELECTOR = 'input:not([type=hidden]), select, textarea';

export interface FieldLabelProps extends ComponentPropsWithRef<'label'> {
  children: ReactNode;
}

/**
 * A field's label. Given no target, it binds itself to the first field in its parent that has no label yet,
 * giving that field an id when it has none.
 */
export function FieldLabel({ htmlFor, className, children, ...rest }: FieldLabelProps) {
  const ref = useRef<HTMLLabelElement | null>(null);
  const fallbackId = useId();
  const [boundTo, setBoundTo] = useState<string | undefined>(htmlFor);
  useLayoutEffect(() => {
    if (htmlFor) {
      setBoundTo(htmlFor);
      return;
    }
    const parent = ref.current?.parentElement;
    if (!parent) return;
    const fields = Array.from(parent.querySelectorAll<HTMLInputElement>(FIELD_SELECTOR));
    const free = fields.find((f) => !f.labels || f.labels.length === 0 || Array.from(f.labels).includes(ref.current!));
    if (!free) return;
    if (!free.id) free.id = `f${fallbackId.replace(/[^a-zA-Z0-9_-]/g, '')}`;
    setBoundTo(free.id);
  }, [htmlFor, fallbackId]);
  return (
    <label ref={ref} htmlFor={boundTo} className={cx(styles.label, className)} {...rest}>
      {children}
    </label>
  );
}

export interface FieldProps {
  label?: ReactNode;
  hint?: ReactNode;
  /** Shown under the field in red and announced. */
  error?: ReactNode;
  /** Id of the field inside; made up when not given. */
  id?: string;
  className?: string;
  children: ReactNode;
}

/** Label, field, then hint or error, 0.375rem apart. */
export function Field({ label, hint, error, id, className, children }: FieldProps) {
  const made = useId();
  const fieldId = id ?? `field-${made.replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const hintId = `${fieldId}-hint`;
  const errorId = `${fieldId}-error`;
  const hasError = error !== undefined && error !== null && error !== false && error !== '';
  const describedBy = hasError ? errorId : hint ? hintId : undefined;
  return (
    <FieldContext.Provider value={{ id: fieldId, describedBy, invalid: hasError }}>
      <div className={cx(styles.group, className)}>
        {label && (
          <FieldLabel htmlFor={fieldId} id={`${fieldId}-label`}>
            {label}
          </FieldLabel>
        )}
        {children}
        {hasError ? (
          <p id={errorId} role="alert" className={styles.error}>
            {error}
          </p>
        ) : hint ? (
          <p id={hintId} className={styles.hint}>
            {hint}
          </p>
        ) : null}
      </div>
    </FieldContext.Provider>
  );
}

export function FieldHint({ children, id }: { children: ReactNode; id?: string }) {
  return (
    <p id={id} className={styles.hint}>
      {children}
    </p>
  );
}

export function FieldError({ children, id }: { children: ReactNode; id?: string }) {
  if (!children) return null;
  return (
    <p id={id} role="alert" className={styles.error}>
      {children}
    </p>
  );
}

export type FieldSize = 'm' | 'compact' | 'step';

const sizeClass = (size: FieldSize | undefined) => (size === 'compact' ? styles.compact : size === 'step' ? styles.stepSize : undefined);

export interface TextFieldProps extends Omit<ComponentPropsWithRef<'input'>, 'size'> {
  size?: FieldSize;
  invalid?: boolean;
  /** An icon drawn inside at the left. */
  lead?: IconLike;
  tabular?: boolean;
}

export function TextField({ size, invalid, lead, tabular, className, type = 'text', ...rest }: TextFieldProps) {
  const field = useFieldProps({ ...rest, invalid });
  const input = (
    <input
      type={type}
      {...rest}
      {...field}
      className={cx(styles.input, sizeClass(size), lead !== undefined && styles.withLead, tabular && styles.tabular, className)}
    />
  );
  if (lead === undefined) return input;
  return (
    <div className={styles.affixWrap}>
      <span className={styles.lead}>{renderIcon(lead, 18)}</span>
      {input}
    </div>
  );
}

/** A text field with a magnifier inside; give it an aria-label starting "Search" so "/" can find it. */
export function SearchField(props: Omit<TextFieldProps, 'lead' | 'type'>) {
  return <TextField type="search" lead="Search" autoComplete="off" spellCheck={false} {...props} />;
}

export interface NumberFieldProps extends Omit<TextFieldProps, 'onChange' | 'value' | 'type'> {
  value: string;
  /** Gets the text with anything but digits (and one decimal point when allowed) taken out. */
  onValueChange: (text: string) => void;
  decimals?: boolean;
}

/** Numbers typed as text, so a half-typed "12." stays as typed; the caller parses when saving. */
export function NumberField({ value, onValueChange, decimals = false, ...rest }: NumberFieldProps) {
  const onChange = (e: ChangeEvent<HTMLInputElement>) => {
    let text = e.target.value.replace(decimals ? /[^\d.]/g : /\D/g, '');
    if (decimals) {
      const dot = text.indexOf('.');
      if (dot >= 0) text = text.slice(0, dot + 1) + text.slice(dot + 1).replace(/\./g, '');
    }
    onValueChange(text);
  };
  return <TextField inputMode={decimals ? 'decimal' : 'numeric'} tabular value={value} onChange={onChange} {...rest} />;
}

export interface TextAreaProps extends ComponentPropsWithRef<'textarea'> {
  invalid?: boolean;
  /** Monospaced and read-only look for codes. */
  code?: boolean;
}

export function TextArea({ invalid, code, className, ...rest }: TextAreaProps) {
  const field = useFieldProps({ ...rest, invalid });
  return <textarea {...rest} {...field} className={cx(styles.input, styles.textarea, code && styles.code, className)} />;
}

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectFieldProps extends Omit<ComponentPropsWithRef<'select'>, 'size'> {
  options?: SelectOption[];
  size?: FieldSize;
  invalid?: boolean;
  placeholder?: string;
}

export function SelectField({ options, size, invalid, placeholder, className, children, ...rest }: SelectFieldProps) {
  const field = useFieldProps({ ...rest, invalid });
  return (
    <div className={styles.selectWrap}>
      <select {...rest} {...field} className={cx(styles.input, styles.select, sizeClass(size), className)}>
        {placeholder !== undefined && (
          <option value="" disabled>
            {placeholder}
          </option>
        )}
        {options?.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
        {children}
      </select>
      <span className={styles.chevron}>
        <Icon name="ChevronDown" size={16} />
      </span>
    </div>
  );
}

export interface PasswordFieldProps extends Omit<TextFieldProps, 'type' | 'lead'> {}

/** A password field with show and hide, and a "Caps Lock on" tag while Caps Lock is on. */
export function PasswordField({ size, invalid, className, onKeyDown, onKeyUp, onBlur, ...rest }: PasswordFieldProps) {
  const [shown, setShown] = useState(false);
  const [caps, setCaps] = useState(false);
  const field = useFieldProps({ ...rest, invalid });
  const readCaps = (e: KeyboardEvent<HTMLInputElement>) => {
    if (typeof e.getModifierState === 'function') setCaps(e.getModifierState('CapsLock'));
  };
  return (
    <div className={styles.affixWrap}>
      <input
        type={shown ? 'text' : 'password'}
        autoComplete="current-password"
        spellCheck={false}
        autoCapitalize="off"
        {...rest}
        {...field}
        className={cx(styles.input, sizeClass(size), styles.withTrail, caps && styles.withCaps, className)}
        onKeyDown={(e) => {
          readCaps(e);
          onKeyDown?.(e);
        }}
        onKeyUp={(e) => {
          readCaps(e);
          onKeyUp?.(e);
        }}
        onBlur={(e) => {
          setCaps(false);
          onBlur?.(e);
        }}
      />
      {caps && <span className={styles.caps}>Caps Lock on</span>}
      <span className={styles.trail}>
        <button
          type="button"
          className={styles.eye}
          aria-label={shown ? 'Hide password' : 'Show password'}
          aria-pressed={shown}
          tabIndex={-1}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setShown((s) => !s)}
        >
          <Icon name={shown ? 'EyeOff' : 'Eye'} size={18} />
        </button>
      </span>
    </div>
  );
}

export interface CheckboxProps extends Omit<ComponentPropsWithRef<'input'>, 'type' | 'onChange'> {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

/** A checkbox row with an 18-pixel black box. */
export function Checkbox({ label, hint, checked, onCheckedChange, className, disabled, ...rest }: CheckboxProps) {
  return (
    <label className={cx(styles.check, className)}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onCheckedChange(e.target.checked)} {...rest} />
      <span className={styles.checkText}>
        <span>{label}</span>
        {hint && <span className={styles.checkHint}>{hint}</span>}
      </span>
    </label>
  );
}

export interface SwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Accessible name when the switch has no visible label next to it. */
  label?: string;
  id?: string;
  'aria-labelledby'?: string;
  'aria-describedby'?: string;
}

export function Switch({ checked, onCheckedChange, disabled, label, id, ...aria }: SwitchProps) {
  return (
    <RadixSwitch.Root
      id={id}
      className={styles.switch}
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={label}
      {...aria}
    >
      <RadixSwitch.Thumb className={styles.thumb} />
    </RadixSwitch.Root>
  );
}

export interface DateInputProps {
  /** YYYY-MM-DD, or '' for none. */
  value: string;
  onChange: (value: string) => void;
  min?: string;
  max?: string;
  required?: boolean;
  error?: boolean;
  id?: string;
  'aria-label'?: string;
}

const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Jan 5, 2027" for a YYYY-MM-DD day; the day is a calendar day, so no zone moves it. */
export function formatDay(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return '';
  return `${SHORT_MONTHS[Number(m[2]) - 1] ?? ''} ${Number(m[3])}, ${m[1]}`;
}

/** The browser's own date picker, drawn under a box that writes the day out in words. */
export function DateInput({ value, onChange, min, max, required, error, id, ...rest }: DateInputProps) {
  const field = useFieldProps({ id, invalid: error });
  return (
    <div className={cx(styles.dateBox, error && styles.dateInvalid)}>
      <span className={cx(styles.dateText, !value && styles.dateEmpty)} aria-hidden="true">
        {value ? formatDay(value) : 'Select date...'}
      </span>
      <input
        type="date"
        className={styles.dateNative}
        value={value}
        min={min}
        max={max}
        required={required}
        aria-label={rest['aria-label']}
        {...field}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}
