// What the stand-in cloud remembers: accounts and their tokens, businesses with their team,
// devices, documents, change log, command verdicts and links. All in memory; one CloudState per
// server. Besides what the HTTP routes need, it offers tests a few doors of their own (seeding
// accounts, reading the code a real cloud would e-mail, expiring tokens, editing documents "from
// the cloud side").
import { createPublicKey, randomBytes, randomInt, scryptSync, timingSafeEqual, type KeyObject } from 'node:crypto';
import type { Location, MemberAdd, Operator, Role } from './shapes';

export type { Location, MemberAdd, Operator, Role } from './shapes';

export type Doc = Record<string, unknown>;

export interface Change {
  seq: number;
  op: 'upsert' | 'delete';
  collection: string;
  doc_id: string;
  payload: Doc;
}

export interface User {
  id: string;
  name: string;
  email: string;
  salt: Buffer;
  passwordHash: Buffer;
  isActive: boolean;
  mfa: boolean;
  confirmToken: string;
  // The one code of two-step sign-in that would be e-mailed; used up by any try.
  code?: { value: string; action: string; expiresAt: number };
  createdAt: string;
}

export interface Device {
  deviceId: string;
  name: string;
  platform: string;
  publicKey: KeyObject;
  publicKeyText: string;
  registeredBy: string;
  registeredAt: string;
}

export interface Verdict {
  command_id: string;
  status: string;
  result: Doc;
  adjustments: Doc[];
  error: string | null;
}

export interface Conflict {
  collection: string;
  local_id: string;
  field: string;
  name: string;
  cloud: unknown;
  local: unknown;
}

export interface Plan {
  plan_id: string;
  expiresAt: number;
  // The change-log head when the plan was made: any later cloud change makes the plan stale.
  seqAtPlan: number;
  // "collection:localId" to the cloud id of the matched record.
  matches: Map<string, string>;
  conflicts: Conflict[];
  stockReview: Doc[];
  counts: Record<string, number>;
}

export interface Link {
  link_id: string;
  device_id: string;
  status: 'begun' | 'completed';
  mode: 'replace' | 'merge';
  commands_applied: number;
  plan?: Plan;
  // "collection:localId:field" chosen as "local"; everything else keeps the cloud's value.
  localChoices: Set<string>;
}

export class Business {
  id: string;
  name: string;
  email: string;
  phone_no = '';
  address = '';
  country = 'NG';
  tax_id = '';
  profile_photo_url = '';
  default_currency = 'NGN';
  pricing_currency = 'NGN';
  collects_vat = false;
  is_active = true;
  owner_id: string;
  created_at: string;
  taxes: Doc = {};
  operators: Operator[] = [];
  // Every request that asked to add a member, by either route: a test compares it with the team to
  // see a second copy made after an answer that never arrived.
  memberAdds: MemberAdd[] = [];
  roles: Role[] = [];
  locations: Location[] = [];

  readonly docs = new Map<string, Map<string, Doc>>();
  log: Change[] = [];
  seq = 0;
  // Changes at or below the floor have been dropped from the log: a cursor below it must resnapshot.
  floor = 0;
  readonly commands = new Map<string, Verdict>();
  readonly devices = new Map<string, Device>();
  readonly plans = new Map<string, Plan>();
  links: Link[] = [];
  skuCounter = 0;

  constructor(id: string, name: string, email: string, ownerId: string, createdAt: string) {
    this.id = id;
    this.name = name;
    this.email = email;
    this.owner_id = ownerId;
    this.created_at = createdAt;
  }

  get(collection: string, id: string): Doc | undefined {
    return this.docs.get(collection)?.get(id);
  }

  list(collection: string): Array<{ id: string; doc: Doc }> {
    const m = this.docs.get(collection);
    if (!m) return [];
    return [...m.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([id, doc]) => ({ id, doc }));
  }

  upsert(collection: string, id: string, doc: Doc): void {
    let m = this.docs.get(collection);
    if (!m) this.docs.set(collection, (m = new Map()));
    const copy = structuredClone(doc);
    m.set(id, copy);
    this.log.push({ seq: ++this.seq, op: 'upsert', collection, doc_id: id, payload: structuredClone(copy) });
  }

  remove(collection: string, id: string): boolean {
    const m = this.docs.get(collection);
    if (!m || !m.delete(id)) return false;
    this.log.push({ seq: ++this.seq, op: 'delete', collection, doc_id: id, payload: {} });
    return true;
  }

  count(collection: string): number {
    return this.docs.get(collection)?.size ?? 0;
  }

  currentLink(): Link | undefined {
    return this.links[this.links.length - 1];
  }

  record(): Doc {
    return {
      id: this.id,
      _id: this.id,
      name: this.name,
      email: this.email,
      phone_no: this.phone_no,
      address: this.address,
      country: this.country,
      tax_id: this.tax_id,
      profile_photo_url: this.profile_photo_url,
      default_currency: this.default_currency,
      pricing_currency: this.pricing_currency,
      collects_vat: this.collects_vat,
      is_active: this.is_active,
      owner_id: this.owner_id,
      created_at: this.created_at,
    };
  }
}

export interface StateOptions {
  now?: () => number;
  accessTokenTtlMs?: number;
  refreshTokenTtlMs?: number;
  deviceTokenTtlSeconds?: number;
  protocolTag?: string;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
  // Cut off by a scripted drop before the cloud handled it.
  dropped?: boolean;
}

// The text a device signs to get a token. The client must use the same tag.
export const SYNC_PROTOCOL_TAG = 'vorna-sync-v2';

export function newId(): string {
  return randomBytes(12).toString('hex');
}

function newToken(): string {
  return randomBytes(32).toString('base64url');
}

function hashPassword(password: string, salt: Buffer): Buffer {
  // Low cost on purpose: this is a test server, not a vault; the point is never to keep the text.
  return scryptSync(password, salt, 32, { N: 1024 });
}

export class CloudState {
  readonly now: () => number;
  readonly accessTokenTtlMs: number;
  readonly refreshTokenTtlMs: number;
  readonly deviceTokenTtlSeconds: number;
  readonly protocolTag: string;

  readonly users = new Map<string, User>();
  readonly businesses = new Map<string, Business>();
  readonly accessTokens = new Map<string, { userId: string; expiresAt: number }>();
  readonly refreshTokens = new Map<string, { userId: string; expiresAt: number }>();
  readonly deviceTokens = new Map<string, { businessId: string; deviceId: string; expiresAt: number }>();
  readonly challenges = new Map<string, { businessId: string; deviceId: string; expiresAt: number }>();
  readonly requests: RecordedRequest[] = [];

  constructor(options: StateOptions = {}) {
    this.now = options.now ?? Date.now;
    this.accessTokenTtlMs = options.accessTokenTtlMs ?? 15 * 60_000;
    this.refreshTokenTtlMs = options.refreshTokenTtlMs ?? 30 * 24 * 3600_000;
    this.deviceTokenTtlSeconds = options.deviceTokenTtlSeconds ?? 900;
    this.protocolTag = options.protocolTag ?? SYNC_PROTOCOL_TAG;
  }

  isoNow(): string {
    return new Date(this.now()).toISOString().replace(/\.\d{3}Z$/, 'Z');
  }

  // ---- accounts ----

  userByEmail(email: string): User | undefined {
    const key = email.trim().toLowerCase();
    for (const u of this.users.values()) if (u.email.toLowerCase() === key) return u;
    return undefined;
  }

  addUser(input: { email: string; password: string; name?: string; active?: boolean; twoFactor?: boolean }): User {
    if (this.userByEmail(input.email)) throw new Error(`User ${input.email} exists`);
    const salt = randomBytes(16);
    const user: User = {
      id: newId(),
      name: input.name ?? input.email.split('@')[0],
      email: input.email.trim(),
      salt,
      passwordHash: hashPassword(input.password, salt),
      isActive: input.active ?? true,
      mfa: input.twoFactor ?? false,
      confirmToken: newToken(),
      createdAt: this.isoNow(),
    };
    this.users.set(user.id, user);
    return user;
  }

  checkPassword(user: User, password: string): boolean {
    return timingSafeEqual(hashPassword(password, user.salt), user.passwordHash);
  }

  setPassword(user: User, password: string): void {
    user.salt = randomBytes(16);
    user.passwordHash = hashPassword(password, user.salt);
  }

  // Makes the one-time code that a real cloud would e-mail; tests read it with lastCode.
  issueCode(user: User, action: string): void {
    user.code = { value: String(randomInt(0, 1_000_000)).padStart(6, '0'), action, expiresAt: this.now() + 5 * 60_000 };
  }

  // Any try uses the code up, right or wrong.
  takeCode(user: User, given: string, action: string): boolean {
    const code = user.code;
    user.code = undefined;
    return !!code && code.action === action && code.expiresAt > this.now() && code.value === given.trim();
  }

  lastCode(email: string): string | undefined {
    return this.userByEmail(email)?.code?.value;
  }

  confirmationToken(email: string): string | undefined {
    return this.userByEmail(email)?.confirmToken;
  }

  issueTokens(user: User): { access_token: string; refresh_token: string; token_type: string } {
    const access = newToken();
    const refresh = newToken();
    this.accessTokens.set(access, { userId: user.id, expiresAt: this.now() + this.accessTokenTtlMs });
    this.refreshTokens.set(refresh, { userId: user.id, expiresAt: this.now() + this.refreshTokenTtlMs });
    return { access_token: access, refresh_token: refresh, token_type: 'bearer' };
  }

  // Tokens for a seeded account without going through the login route.
  signIn(email: string): { access_token: string; refresh_token: string } {
    const user = this.userByEmail(email);
    if (!user) throw new Error(`No user ${email}`);
    return this.issueTokens(user);
  }

  userForAccess(token: string | undefined): User | 'expired' | undefined {
    if (!token) return undefined;
    const t = this.accessTokens.get(token);
    if (!t) return undefined;
    if (t.expiresAt <= this.now()) return 'expired';
    return this.users.get(t.userId);
  }

  expireAccessTokens(): void {
    for (const t of this.accessTokens.values()) t.expiresAt = 0;
  }

  expireRefreshTokens(): void {
    for (const t of this.refreshTokens.values()) t.expiresAt = 0;
  }

  expireDeviceTokens(): void {
    for (const t of this.deviceTokens.values()) t.expiresAt = 0;
  }

  // ---- businesses ----

  addBusiness(owner: User | string, fields: Partial<Pick<Business, 'name' | 'email' | 'phone_no' | 'address'>> = {}): Business {
    const user = typeof owner === 'string' ? this.userByEmail(owner) : owner;
    if (!user) throw new Error(`No user ${String(owner)}`);
    const b = new Business(newId(), fields.name ?? `${user.name}'s shop`, fields.email ?? user.email, user.id, this.isoNow());
    if (fields.phone_no) b.phone_no = fields.phone_no;
    if (fields.address) b.address = fields.address;
    this.businesses.set(b.id, b);
    return b;
  }

  // Puts an account on a business's team with a role of the given permissions.
  addMember(b: Business, user: User, role: { name: string; permissions: string[] }): Operator {
    const r: Role = { id: newId(), name: role.name, permissions: [...role.permissions] };
    b.roles.push(r);
    const op: Operator = { id: newId(), name: user.name, email: user.email, role: r.name, role_id: r.id, is_active: true };
    b.operators.push(op);
    return op;
  }

  business(id: string): Business {
    const b = this.businesses.get(id);
    if (!b) throw new Error(`No business ${id}`);
    return b;
  }

  isOwner(user: User, b: Business): boolean {
    return b.owner_id === user.id;
  }

  isMember(user: User, b: Business): boolean {
    if (this.isOwner(user, b)) return true;
    const email = user.email.toLowerCase();
    return b.operators.some((o) => o.is_active && o.email.toLowerCase() === email);
  }

  businessesOf(user: User): Business[] {
    return [...this.businesses.values()].filter((b) => this.isMember(user, b));
  }

  // Another device's edit, as the change feed will carry it.
  cloudUpsert(businessId: string, collection: string, id: string, doc: Doc): void {
    this.business(businessId).upsert(collection, id, doc);
  }

  cloudDelete(businessId: string, collection: string, id: string): void {
    this.business(businessId).remove(collection, id);
  }

  // Drops the change log up to its head, so any client whose cursor is behind must resnapshot.
  compactLog(businessId: string): void {
    const b = this.business(businessId);
    b.floor = b.seq;
    b.log = [];
  }

  docs(businessId: string, collection: string): Record<string, Doc> {
    return Object.fromEntries(this.business(businessId).list(collection).map(({ id, doc }) => [id, doc]));
  }

  // ---- devices ----

  // The key is the Base64 of a SubjectPublicKeyInfo DER, as the device-key commands give it.
  registerDevice(b: Business, input: { deviceId: string; name: string; platform: string; publicKey: string; userId: string }): Device {
    const device: Device = {
      deviceId: input.deviceId,
      name: input.name,
      platform: input.platform,
      publicKey: parseP256PublicKey(input.publicKey),
      publicKeyText: input.publicKey,
      registeredBy: input.userId,
      registeredAt: this.isoNow(),
    };
    b.devices.set(device.deviceId, device);
    return device;
  }

  forgetDevice(businessId: string, deviceId: string): void {
    const b = this.business(businessId);
    b.devices.delete(deviceId);
    for (const [token, t] of this.deviceTokens) {
      if (t.businessId === businessId && t.deviceId === deviceId) this.deviceTokens.delete(token);
    }
  }

  issueChallenge(businessId: string, deviceId: string): string {
    const challenge = newToken();
    this.challenges.set(challenge, { businessId, deviceId, expiresAt: this.now() + 5 * 60_000 });
    return challenge;
  }

  issueDeviceToken(businessId: string, deviceId: string): { access_token: string; expires_in: number; token_type: string } {
    const token = newToken();
    this.deviceTokens.set(token, { businessId, deviceId, expiresAt: this.now() + this.deviceTokenTtlSeconds * 1000 });
    return { access_token: token, expires_in: this.deviceTokenTtlSeconds, token_type: 'bearer' };
  }
}

export function parseP256PublicKey(text: string): KeyObject {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text) || text.length % 4 !== 0) throw new Error('public_key is not Base64.');
  let key: KeyObject;
  try {
    key = createPublicKey({ key: Buffer.from(text, 'base64'), format: 'der', type: 'spki' });
  } catch {
    throw new Error('public_key is not a SubjectPublicKeyInfo key.');
  }
  if (key.asymmetricKeyType !== 'ec' || key.asymmetricKeyDetails?.namedCurve !== 'prime256v1') {
    throw new Error('public_key must be an ECDSA P-256 key.');
  }
  return key;
}
