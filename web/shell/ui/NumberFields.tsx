import { useState, type ReactNode } from 'react';
import {
  COUNT_PROBLEMS,
  MONEY_PROBLEMS,
  readCount,
  readKobo,
  type NumberProblem,
  type NumberRead,
  type ReadOptions,
} from '../../data/lib/numbers';
import { Field, TextField, type TextFieldProps } from './Field';

export interface NumberInputProps extends Omit<TextFieldProps, 'value' | 'onChange' | 'type' | 'max'> {
  label?: ReactNode;
  hint?: ReactNode;
  /** A message from the form itself; it wins over the field's own. */
  error?: ReactNode;
  /** The text as typed: kept as it stands, so "12." or "1,5" stay until they are finished or fixed. */
  value: string;
  onValueChange: (text: string) => void;
  /** An empty box is a problem rather than "not given". */
  required?: boolean;
  /** The largest value (kobo for money); the reader's limit otherwise. */
  max?: number;
  /** A minus sign is allowed (a figure that may go down). */
  signed?: boolean;
  /** Show the problem now, as after the form tried to save; otherwise it shows once the field is left. */
  showProblem?: boolean;
  /** The field's own words for some problems. */
  messages?: Partial<Record<NumberProblem, string>>;
  fieldClassName?: string;
}

/** The problem with a number box's text, or null when it can be saved. */
export function numberProblem(read: NumberRead, required: boolean | undefined): NumberProblem | null {
  if (read.ok) return null;
  if (read.problem === 'empty' && !required) return null;
  return read.problem;
}

function NumberInput({
  read,
  defaults,
  inputMode,
  label,
  hint,
  error,
  value,
  onValueChange,
  required,
  max,
  signed,
  showProblem,
  messages,
  fieldClassName,
  onBlur,
  ...rest
}: NumberInputProps & {
  read: (text: string, options: ReadOptions) => NumberRead;
  defaults: Record<NumberProblem, string>;
  inputMode: 'decimal' | 'numeric';
}) {
  const [left, setLeft] = useState(false);
  const problem = numberProblem(read(value, { max, signed }), required);
  const own = problem && (left || showProblem) ? (messages?.[problem] ?? defaults[problem]) : null;
  const shown = error || own || undefined;
  return (
    <Field label={label} hint={hint} error={shown} className={fieldClassName}>
      <TextField
        inputMode={inputMode}
        tabular
        autoComplete="off"
        spellCheck={false}
        value={value}
        invalid={!!shown}
        onChange={(e) => onValueChange(e.target.value)}
        onBlur={(e) => {
          setLeft(true);
          onBlur?.(e);
        }}
        {...rest}
      />
    </Field>
  );
}

/** An amount of naira, read by the one strict reader: digits, commas in threes, two places at most. */
export function MoneyField(props: NumberInputProps) {
  return <NumberInput {...props} read={readKobo} defaults={MONEY_PROBLEMS} inputMode="decimal" />;
}

/** A whole count (stock, a reorder level, how many), read by the one strict reader. */
export function CountField(props: NumberInputProps) {
  return <NumberInput {...props} read={readCount} defaults={COUNT_PROBLEMS} inputMode="numeric" />;
}
