// The cloud business as the settings pages edit it: the details form, the money settings and the
// shop locations, read from whatever shape the cloud answered.
import { isObj, textOf } from '../lib';

export interface CurrencyChoice {
  code: string;
  label: string;
}

export const BUSINESS_CURRENCIES: readonly CurrencyChoice[] = [
  { code: 'NGN', label: 'Nigerian naira (₦)' },
  { code: 'USD', label: 'US dollar ($)' },
  { code: 'EUR', label: 'Euro (€)' },
  { code: 'GBP', label: 'British pound (£)' },
  { code: 'GHS', label: 'Ghanaian cedi (₵)' },
  { code: 'KES', label: 'Kenyan shilling (KSh)' },
];

export const PRICING_CURRENCIES: readonly CurrencyChoice[] = BUSINESS_CURRENCIES.slice(0, 4);

export const LOCATION_CURRENCIES: readonly CurrencyChoice[] = [
  { code: 'NGN', label: 'Nigerian naira (NGN)' },
  { code: 'USD', label: 'US dollar (USD)' },
  { code: 'GBP', label: 'British pound (GBP)' },
];

export interface BusinessDetails {
  name: string;
  email: string;
  phone_no: string;
  address: string;
  tax_id: string;
  profile_photo_url: string;
}

export interface MoneySettings {
  default_currency: string;
  pricing_currency: string;
  collects_vat: boolean;
}

// The address is kept as text only; a structured address from elsewhere is shown as its lines.
function addressText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!isObj(value)) return '';
  return ['street', 'line1', 'line2', 'city', 'state', 'country']
    .map((k) => textOf(value[k]).trim())
    .filter(Boolean)
    .join(', ');
}

export function detailsOf(record: unknown): BusinessDetails {
  const r = isObj(record) ? record : {};
  return {
    name: textOf(r.name),
    email: textOf(r.email),
    phone_no: textOf(r.phone_no),
    address: addressText(r.address),
    tax_id: textOf(r.tax_id),
    profile_photo_url: textOf(r.profile_photo_url),
  };
}

export function moneyOf(record: unknown): MoneySettings {
  const r = isObj(record) ? record : {};
  return {
    default_currency: textOf(r.default_currency) || 'NGN',
    pricing_currency: textOf(r.pricing_currency) || 'NGN',
    collects_vat: r.collects_vat === true,
  };
}

export function sameDetails(a: BusinessDetails, b: BusinessDetails): boolean {
  return (Object.keys(a) as (keyof BusinessDetails)[]).every((k) => a[k] === b[k]);
}

export function detailsComplete(d: BusinessDetails): boolean {
  return d.name.trim() !== '' && d.email.trim() !== '';
}

// "Turn off business" goes ahead only once the owner has typed the name as it stands.
export function turnOffConfirmed(typed: string, businessName: string): boolean {
  const name = businessName.trim();
  return name !== '' && typed.trim() === name;
}

// ---- locations

export interface Location {
  id: string;
  name: string;
  address: string;
  pricing_currency: string;
  is_active: boolean;
}

export type LocationForm = Omit<Location, 'id'>;

export const NEW_LOCATION: LocationForm = Object.freeze({ name: '', address: '', pricing_currency: 'NGN', is_active: true });

export function locationsOf(answer: unknown): Location[] {
  const list = Array.isArray(answer) ? answer : isObj(answer) ? [answer] : [];
  return list.filter(isObj).map((l) => ({
    id: textOf(l.id) || (l._id != null ? String(l._id) : ''),
    name: textOf(l.name),
    address: addressText(l.address),
    pricing_currency: textOf(l.pricing_currency) || 'NGN',
    is_active: l.is_active !== false,
  }));
}

// The form for a location: a stored currency the form does not offer shows as naira.
export function locationForm(l: Location | null): LocationForm {
  if (!l) return { ...NEW_LOCATION };
  const offered = LOCATION_CURRENCIES.some((c) => c.code === l.pricing_currency);
  return { name: l.name, address: l.address, pricing_currency: offered ? l.pricing_currency : 'NGN', is_active: l.is_active };
}

export function locationBody(f: LocationForm): LocationForm {
  return { ...f, name: f.name.trim(), address: f.address.trim() };
}

export function locationComplete(f: LocationForm): boolean {
  return f.name.trim() !== '' && f.address.trim() !== '';
}

export function sameLocation(a: LocationForm, b: LocationForm): boolean {
  return a.name === b.name && a.address === b.address && a.pricing_currency === b.pricing_currency && a.is_active === b.is_active;
}

export function locationLine(l: Location): string {
  return [l.address, `Prices in ${l.pricing_currency}`].filter(Boolean).join(' · ');
}
