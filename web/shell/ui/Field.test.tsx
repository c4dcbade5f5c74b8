// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Field, FieldLabel, NumberField, PasswordField, TextField } from './Field';

afterEach(cleanup);

describe('fields', () => {
  it('binds a label without a target to the first unlabelled field beside it', () => {
    render(
      <div>
        <label htmlFor="taken">Taken</label>
        <input id="taken" />
        <FieldLabel>Store name</FieldLabel>
        <input />
      </div>,
    );
    const field = screen.getByLabelText('Store name') as HTMLInputElement;
    expect(field.id).not.toBe('');
    expect(field.id).not.toBe('taken');
  });

  it('ties a field to its label and its error', () => {
    render(
      <Field label="Price" error="Enter a price above zero.">
        <TextField />
      </Field>,
    );
    const input = screen.getByLabelText('Price');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent).toBe('Enter a price above zero.');
    expect(screen.getByRole('alert').textContent).toBe('Enter a price above zero.');
  });

  it.each([
    [false, '1a2.3', '123'],
    [true, '1a2.3.4', '12.34'],
    [true, '.5', '.5'],
  ])('a number field (decimals %s) keeps %j as %j', (decimals, typed, kept) => {
    function Harness() {
      const [v, setV] = useState('');
      return <NumberField aria-label="Amount" value={v} onValueChange={setV} decimals={decimals} />;
    }
    render(<Harness />);
    fireEvent.change(screen.getByLabelText('Amount'), { target: { value: typed } });
    expect((screen.getByLabelText('Amount') as HTMLInputElement).value).toBe(kept);
  });

  it('shows and hides a password and warns of Caps Lock until the field loses focus', () => {
    render(<PasswordField aria-label="Password" />);
    const input = screen.getByLabelText('Password') as HTMLInputElement;
    expect(input.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(input.type).toBe('text');
    fireEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(input.type).toBe('password');
    fireEvent.keyUp(input, { key: 'A', modifierCapsLock: true });
    expect(screen.getByText('Caps Lock on')).toBeTruthy();
    fireEvent.blur(input);
    expect(screen.queryByText('Caps Lock on')).toBeNull();
  });
});
