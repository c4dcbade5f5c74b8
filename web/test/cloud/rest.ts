// The REST side of the stand-in: accounts and sign-in, the account's businesses, the team, roles,
// locations and taxes, and plain reads and writes of products, categories, customers and sales.
import { BUILT_IN_PERMISSIONS } from '../../data/business';
import { applyCommand } from './commands';
import { bearer, bodyObject, header, HttpError, ok, requireText, text, type RequestInfo, type Router } from './http';
import { newId, type Business, type CloudState, type Doc, type MemberAdd, type User } from './state';

const CODE_RETRY_AFTER = 30;

// The cloud lists the permissions of these groups only; the program's own catalogue, which knows
// more, fills in just when the cloud lists nothing.
const CLOUD_PERMISSION_GROUPS = ['business', 'inventory', 'sales', 'customer'];
const PERMISSIONS = BUILT_IN_PERMISSIONS.filter(([id]) => CLOUD_PERMISSION_GROUPS.includes(id.slice(0, id.indexOf(':'))));

export function requireUser(state: CloudState, req: RequestInfo): User {
  const token = bearer(req);
  const user = state.userForAccess(token);
  if (user === 'expired') throw new HttpError(401, 'Token expired.');
  if (!user) throw new HttpError(401, 'Not authenticated.');
  return user;
}

export function requireBusiness(state: CloudState, req: RequestInfo, user: User): Business {
  const id = header(req, 'x-business-id');
  if (!id) throw new HttpError(400, 'X-Business-ID header is required.');
  const b = state.businesses.get(id);
  if (!b) throw new HttpError(404, 'Business not found.');
  if (!state.isMember(user, b)) throw new HttpError(403, 'You do not have access to this business.');
  return b;
}

function requireOwner(state: CloudState, user: User, b: Business): void {
  if (!state.isOwner(user, b)) throw new HttpError(403, 'Only the business owner can do this.');
}

// A member of someone else's business carries that team role: its id and permissions both inside
// `role` and beside it, the two shapes the client reads. An owner has no role.
function userRecord(state: CloudState, u: User): Doc {
  const record: Doc = {
    id: u.id,
    _id: u.id,
    name: u.name,
    email: u.email,
    is_active: u.isActive,
    has_mfa: { is_active: u.mfa, mfa_type: 'email' },
    created_at: u.createdAt,
  };
  const email = u.email.toLowerCase();
  for (const b of state.businessesOf(u)) {
    if (state.isOwner(u, b)) continue;
    const op = b.operators.find((o) => o.is_active && o.email.toLowerCase() === email);
    if (!op) continue;
    const permissions = b.roles.find((r) => r.id === op.role_id)?.permissions ?? [];
    Object.assign(record, {
      role: { role_id: op.role_id, name: op.role, permissions: [...permissions] },
      role_id: op.role_id,
      permissions: [...permissions],
    });
    break;
  }
  return record;
}

function codeChallenge(): Doc {
  return { sent: true, message: 'We emailed you a code.', retry_after: CODE_RETRY_AFTER };
}

function pickText(body: Doc, keys: string[]): Doc {
  const out: Doc = {};
  for (const k of keys) if (typeof body[k] === 'string') out[k] = body[k];
  return out;
}

export function addRestRoutes(router: Router, state: CloudState): void {
  const withBusiness = (req: RequestInfo) => {
    const user = requireUser(state, req);
    return { user, b: requireBusiness(state, req, user) };
  };

  // ---- sign-up and sign-in ----

  router.add('POST', '/auth/signup', (req) => {
    const body = bodyObject(req);
    const email = requireText(body, 'email').trim();
    const password = requireText(body, 'password');
    if (state.userByEmail(email)) throw new HttpError(409, 'An account with this email already exists.');
    const user = state.addUser({ email, password, name: text(body.name)?.trim() || undefined, active: false });
    return ok({ message: 'Account created. Check your email to confirm it.', user: userRecord(state, user) }, 201);
  });

  router.add('GET', '/auth/confirm', (req) => {
    const token = req.query.get('token') ?? '';
    const user = [...state.users.values()].find((u) => token !== '' && u.confirmToken === token);
    if (!user) throw new HttpError(400, 'Invalid or expired token.');
    if (user.isActive) throw new HttpError(409, 'Email already confirmed.');
    user.isActive = true;
    return ok(state.issueTokens(user));
  });

  router.add('POST', '/auth/resend-email', (req) => {
    const user = state.userByEmail(requireText(bodyObject(req), 'email'));
    if (user?.isActive) throw new HttpError(409, 'Email already confirmed.');
    return ok({ message: 'We sent the email again.' });
  });

  router.add('POST', '/auth/request-reset-password', (req) => {
    requireText(bodyObject(req), 'email');
    // Same answer whether or not the account exists, so the route does not tell who has one.
    return ok({ message: 'If an account exists for this email, we sent a link.' });
  });

  router.add('POST', '/auth/login', (req) => {
    const body = bodyObject(req);
    const user = state.userByEmail(requireText(body, 'email'));
    if (!user || !state.checkPassword(user, requireText(body, 'password'))) {
      throw new HttpError(401, 'Invalid email or password.');
    }
    if (user.mfa) {
      const code = text(body.two_factor_code);
      if (!code) {
        state.issueCode(user, 'login');
        return ok(codeChallenge(), 202);
      }
      if (!state.takeCode(user, code, 'login')) throw new HttpError(401, 'Invalid or expired code.');
    }
    return ok(state.issueTokens(user));
  });

  router.add('POST', '/auth/refresh', (req) => {
    const token = requireText(bodyObject(req), 'refresh_token');
    const t = state.refreshTokens.get(token);
    if (!t || t.expiresAt <= state.now()) throw new HttpError(401, 'Invalid refresh token.');
    const user = state.users.get(t.userId);
    if (!user) throw new HttpError(401, 'Invalid refresh token.');
    // Refresh tokens are single use: a stolen copy stops working once the owner refreshes.
    state.refreshTokens.delete(token);
    return ok(state.issueTokens(user));
  });

  router.add('POST', '/auth/logout', (req) => {
    const token = bearer(req);
    if (token) state.accessTokens.delete(token);
    const refresh = req.body && typeof req.body === 'object' ? text((req.body as Doc).refresh_token) : undefined;
    if (refresh) state.refreshTokens.delete(refresh);
    return ok({ message: 'Logged out.' });
  });

  // ---- the account ----

  router.add('GET', '/users/me', (req) => ok(userRecord(state, requireUser(state, req))));

  router.add('GET', '/users/businesses', (req) => {
    const list = state.businessesOf(requireUser(state, req)).map((b) => b.record());
    return ok({ total_businesses: list.length, business: list });
  });

  router.add('PUT', '/users', (req) => {
    const user = requireUser(state, req);
    const name = text(bodyObject(req).name);
    if (name?.trim()) user.name = name.trim();
    return ok(userRecord(state, user));
  });

  router.add('PATCH', '/users/password', (req) => {
    const user = requireUser(state, req);
    const body = bodyObject(req);
    if (!user.mfa) throw new HttpError(400, 'Turn on two-step sign-in before changing the password.');
    if (!state.takeCode(user, text(body.token) ?? '', 'password_change')) throw new HttpError(401, 'Invalid or expired OTP.');
    if (!state.checkPassword(user, text(body.old_password) ?? '')) throw new HttpError(400, 'The current password is wrong.');
    state.setPassword(user, requireText(body, 'new_password'));
    return ok({ message: 'Password updated.' });
  });

  router.add('POST', '/users/2fa', (req) => {
    const user = requireUser(state, req);
    if (user.mfa) throw new HttpError(400, 'Two-step sign-in is already on.');
    user.mfa = true;
    return ok({ message: 'Two-step sign-in is on.' });
  });

  router.add('GET', '/users/2fa/request', (req) => {
    const user = requireUser(state, req);
    state.issueCode(user, req.query.get('action') ?? '');
    return ok(codeChallenge());
  });

  router.add('POST', '/users/2fa/disable', (req) => {
    const user = requireUser(state, req);
    if (!user.mfa) throw new HttpError(400, 'Two-step sign-in is not on.');
    const code = text(bodyObject(req).two_factor_code);
    if (!code) {
      state.issueCode(user, 'disable_2fa');
      return ok(codeChallenge(), 202);
    }
    if (!state.takeCode(user, code, 'disable_2fa')) throw new HttpError(401, 'Invalid or expired code.');
    user.mfa = false;
    return ok({ message: 'Two-step sign-in is off.' });
  });

  // ---- the business ----

  router.add('GET', '/business', (req) => ok(withBusiness(req).b.record()));

  router.add('POST', '/business', (req) => {
    const user = requireUser(state, req);
    if (!user.isActive) throw new HttpError(401, 'Please verify your email before creating a business.');
    const body = bodyObject(req);
    const name = requireText(body, 'name').trim();
    const email = requireText(body, 'email').trim();
    const taken = [...state.businesses.values()].some((b) => b.email.toLowerCase() === email.toLowerCase());
    if (taken) throw new HttpError(409, 'A business with this email already exists.');
    const b = state.addBusiness(user, { name, email });
    Object.assign(b, pickText(body, ['phone_no', 'address', 'country']));
    return ok(b.record(), 201);
  });

  router.add('PUT', '/business', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const body = bodyObject(req);
    Object.assign(b, pickText(body, ['name', 'email', 'phone_no', 'address', 'tax_id', 'profile_photo_url', 'default_currency', 'pricing_currency']));
    if (typeof body.collects_vat === 'boolean') b.collects_vat = body.collects_vat;
    return ok(b.record());
  });

  router.add('DELETE', '/business/:id', (req) => {
    const user = requireUser(state, req);
    const b = state.businesses.get(req.params.id);
    if (!b || !state.isMember(user, b)) throw new HttpError(404, 'Business not found.');
    requireOwner(state, user, b);
    b.is_active = false;
    return ok({ message: 'Business turned off.' });
  });

  router.add('GET', '/business/locations', (req) => ok(withBusiness(req).b.locations));
  router.add('POST', '/business/locations', (req) => {
    const { b } = withBusiness(req);
    const body = bodyObject(req);
    const loc = {
      id: newId(),
      name: requireText(body, 'name').trim(),
      address: text(body.address)?.trim() ?? '',
      pricing_currency: text(body.pricing_currency) ?? 'NGN',
      is_active: body.is_active !== false,
    };
    b.locations.push(loc);
    return ok(loc, 201);
  });
  router.add('PATCH', '/business/locations/:id', (req) => {
    const { b } = withBusiness(req);
    const loc = b.locations.find((l) => l.id === req.params.id);
    if (!loc) throw new HttpError(404, 'Location not found.');
    const body = bodyObject(req);
    Object.assign(loc, pickText(body, ['name', 'address', 'pricing_currency']));
    if (typeof body.is_active === 'boolean') loc.is_active = body.is_active;
    return ok(loc);
  });
  router.add('DELETE', '/business/locations/:id', (req) => {
    const { b } = withBusiness(req);
    const before = b.locations.length;
    b.locations = b.locations.filter((l) => l.id !== req.params.id);
    if (b.locations.length === before) throw new HttpError(404, 'Location not found.');
    return ok({ message: 'Location deleted.' });
  });
  router.add('GET', '/business/delivery-options', (req) => {
    withBusiness(req);
    return ok([]);
  });

  // ---- team and roles ----

  const operatorById = (b: Business, id: string | null) => {
    const op = b.operators.find((o) => o.id === id);
    if (!op) throw new HttpError(404, 'Operator not found.');
    return op;
  };
  router.add('GET', '/business/operators', (req) => ok(withBusiness(req).b.operators));
  // Like the cloud may, the stand-in keeps whatever member it is sent, even one already on the
  // team, so a client that adds the same person twice leaves a duplicate a test can see.
  const addMember = (req: RequestInfo, route: MemberAdd['route']) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const body = bodyObject(req);
    const email = requireText(body, 'email').trim();
    b.memberAdds.push({ route, email });
    const roleId = text(body.role_id) ?? text(body.role) ?? '';
    const op = { id: newId(), name: requireText(body, 'name').trim(), email, role: roleId, role_id: roleId, is_active: true };
    b.operators.push(op);
    return ok(op, 201);
  };
  router.add('POST', '/business/operators', (req) => addMember(req, '/business/operators'));
  router.add('PUT', '/business/operators', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const op = operatorById(b, req.query.get('operator_id'));
    const body = bodyObject(req);
    Object.assign(op, pickText(body, ['name', 'email']));
    const roleId = text(body.role_id) ?? text(body.role);
    if (roleId) op.role = op.role_id = roleId;
    return ok(op);
  });
  router.add('DELETE', '/business/operators/:id', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    operatorById(b, req.params.id);
    b.operators = b.operators.filter((o) => o.id !== req.params.id);
    return ok({ message: 'Operator removed.' });
  });
  // The older team routes, which the client falls back to where the newer ones are missing.
  router.add('GET', '/users', (req) => ok(withBusiness(req).b.operators));
  router.add('POST', '/users', (req) => addMember(req, '/users'));
  router.add('PUT', '/users/:id', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const op = operatorById(b, req.params.id);
    const body = bodyObject(req);
    Object.assign(op, pickText(body, ['name', 'email']));
    const roleId = text(body.role_id) ?? text(body.role);
    if (roleId) op.role = op.role_id = roleId;
    return ok(op);
  });
  router.add('DELETE', '/users/:id', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    operatorById(b, req.params.id);
    b.operators = b.operators.filter((o) => o.id !== req.params.id);
    return ok({ message: 'Operator removed.' });
  });
  for (const [action, active] of [['activate', true], ['deactivate', false]] as const) {
    router.add('POST', `/business/operators/${action}/:id`, (req) => {
      const { user, b } = withBusiness(req);
      requireOwner(state, user, b);
      const op = operatorById(b, req.params.id);
      op.is_active = active;
      return ok(op);
    });
  }

  router.add('GET', '/business/taxes', (req) => ok(withBusiness(req).b.taxes));
  router.add('PUT', '/business/taxes', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    b.taxes = bodyObject(req);
    b.upsert('tax_config', 'tax_config', b.taxes);
    return ok(b.taxes);
  });

  router.add('GET', '/permissions', () =>
    ok(PERMISSIONS.map(([identifier, description]) => ({ _id: identifier, identifier, description }))),
  );
  const roleRecord = (b: Business, r: Business['roles'][number]) => ({
    ...r,
    permission_ids: r.permissions,
    assigned_operators: b.operators.filter((o) => o.role_id === r.id).length,
  });
  const roleBody = (body: Doc): string[] => {
    const list = Array.isArray(body.permission_ids) ? body.permission_ids : Array.isArray(body.permissions) ? body.permissions : [];
    return list.filter((p): p is string => typeof p === 'string');
  };
  router.add('GET', '/roles', (req) => {
    const { b } = withBusiness(req);
    return ok(b.roles.map((r) => roleRecord(b, r)));
  });
  router.add('GET', '/roles/:id', (req) => {
    const { b } = withBusiness(req);
    const r = b.roles.find((x) => x.id === req.params.id);
    if (!r) throw new HttpError(404, 'Role not found.');
    return ok(roleRecord(b, r));
  });
  router.add('POST', '/roles', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const body = bodyObject(req);
    const r = { id: newId(), name: requireText(body, 'name').trim(), permissions: roleBody(body) };
    b.roles.push(r);
    return ok(roleRecord(b, r), 201);
  });
  router.add('PUT', '/roles/:id', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const r = b.roles.find((x) => x.id === req.params.id);
    if (!r) throw new HttpError(404, 'Role not found.');
    const body = bodyObject(req);
    if (text(body.name)?.trim()) r.name = (body.name as string).trim();
    if (Array.isArray(body.permission_ids) || Array.isArray(body.permissions)) r.permissions = roleBody(body);
    return ok(roleRecord(b, r));
  });
  router.add('DELETE', '/roles/:id', (req) => {
    const { user, b } = withBusiness(req);
    requireOwner(state, user, b);
    const before = b.roles.length;
    b.roles = b.roles.filter((x) => x.id !== req.params.id);
    if (b.roles.length === before) throw new HttpError(404, 'Role not found.');
    return ok({ message: 'Role deleted.' });
  });

  // ---- documents ----
  // Writes go through the same rules as pushed commands, so they reach every device through the
  // change feed like any other edit made on the cloud side.

  const write = (b: Business, type: string, payload: Doc) => {
    const verdict = applyCommand(b, { command_id: newId(), type, payload }, { deviceId: 'cloud', now: state.isoNow() });
    if (verdict.status !== 'applied' && verdict.status !== 'adjusted') {
      throw new HttpError(verdict.error?.includes('not found') ? 404 : 400, verdict.error ?? 'Refused.');
    }
  };
  const docOut = (id: string, doc: Doc) => ({ id, _id: id, ...doc });
  const docGet = (b: Business, collection: string, id: string, missing: string) => {
    const doc = b.get(collection, id);
    if (!doc) throw new HttpError(404, missing);
    return ok(docOut(id, doc));
  };

  const groups: Array<{ path: string; collection: string; key: string; prefix: string; missing: string }> = [
    { path: '/inventory/categories', collection: 'categories', key: 'category_id', prefix: 'category', missing: 'Category not found.' },
    { path: '/inventory', collection: 'inventory_items', key: 'item_id', prefix: 'inventory', missing: 'Item not found.' },
    { path: '/customers', collection: 'customers', key: 'customer_id', prefix: 'customer', missing: 'Customer not found.' },
  ];
  for (const g of groups) {
    router.add('GET', g.path, (req) => ok(withBusiness(req).b.list(g.collection).map(({ id, doc }) => docOut(id, doc))));
    router.add('POST', g.path, (req) => {
      const { b } = withBusiness(req);
      const payload = { ...bodyObject(req), [g.key]: newId() };
      write(b, `${g.prefix}.create`, payload);
      return docGet(b, g.collection, payload[g.key] as string, g.missing);
    });
    router.add('GET', `${g.path}/:id`, (req) => docGet(withBusiness(req).b, g.collection, req.params.id, g.missing));
    router.add('PUT', `${g.path}/:id`, (req) => {
      const { b } = withBusiness(req);
      write(b, `${g.prefix}.update`, { ...bodyObject(req), [g.key]: req.params.id });
      return docGet(b, g.collection, req.params.id, g.missing);
    });
    router.add('DELETE', `${g.path}/:id`, (req) => {
      const { b } = withBusiness(req);
      if (!b.get(g.collection, req.params.id)) throw new HttpError(404, g.missing);
      write(b, `${g.prefix}.delete`, { [g.key]: req.params.id });
      return ok({ message: 'Deleted.' });
    });
  }

  router.add('GET', '/sales', (req) => ok(withBusiness(req).b.list('sales').map(({ id, doc }) => docOut(id, doc))));
  router.add('GET', '/sales/:id', (req) => docGet(withBusiness(req).b, 'sales', req.params.id, 'Sale not found.'));
}
