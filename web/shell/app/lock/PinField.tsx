// A PIN as the lock takes it everywhere: hidden, typed on the number pad, digits only and at most
// eight of them. `fresh` marks a PIN being chosen, so the browser offers no saved one.
import { PasswordField, type PasswordFieldProps } from '../../ui';
import { digitsOnly } from './texts';

export interface PinFieldProps extends Omit<PasswordFieldProps, 'value' | 'onChange' | 'inputMode' | 'maxLength' | 'autoComplete'> {
  value: string;
  onChange: (pin: string) => void;
  fresh?: boolean;
}

export function PinField({ value, onChange, fresh, ...rest }: PinFieldProps) {
  return (
    <PasswordField
      {...rest}
      inputMode="numeric"
      autoComplete={fresh ? 'new-password' : 'off'}
      maxLength={8}
      value={value}
      onChange={(e) => onChange(digitsOnly(e.target.value))}
    />
  );
}
