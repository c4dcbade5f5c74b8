// The cloud endpoints, by group. Business data that a store open on this computer can serve goes
// to it first (`routed`); the rest always goes to the cloud.
import { OfflineUnavailableError } from '../native/errors';
import { cloud as sharedCloud, facetCall, type CloudClient, type LocalService } from './client';
import { isRequestError } from './errors';
import type { CloudResponse, RequestConfig } from './http';
import { movementPaging, movementsFromAnswer, type MovementListQuery } from './movements';
import { dataOf, imageOf } from './readers';

type Body = Record<string, unknown>;
type Params = Record<string, unknown> | null | undefined;

export const SALES_LOCAL_ONLY = 'The Sales screen reads the sales kept on this computer, which are not available here.';
export const CORRECT_STOCK_DESKTOP_ONLY = 'Correcting stock needs the Vorna Desktop app.';
export const IMPORT_NEEDS_INTERNET = 'Importing needs an internet connection.';
const SHORT = 6000;

// Path segments are encoded too, so an id can never step into another path.
const seg = (id: unknown) => encodeURIComponent(String(id));

export type LoginResult = { kind: 'two_factor'; challenge: any } | { kind: 'tokens'; tokens: any };
export type ChallengeOr<K extends string, T> = { kind: 'challenge'; challenge: any } | ({ kind: K } & T);

export function makeEndpoints(c: CloudClient) {
  const http = c.http;
  type Cfg = Omit<RequestConfig, 'url' | 'method' | 'data'>;
  const get = (url: string, cfg: Cfg = {}) => http.get(url, cfg).then(dataOf);
  const del = (url: string, cfg: Cfg = {}) => http.delete(url, cfg).then(dataOf);
  const post = (url: string, data?: unknown, cfg: Cfg = {}) => http.post(url, data, cfg).then(dataOf);
  const put = (url: string, data?: unknown, cfg: Cfg = {}) => http.put(url, data, cfg).then(dataOf);
  const patch = (url: string, data?: unknown, cfg: Cfg = {}) => http.patch(url, data, cfg).then(dataOf);
  const image = (url: string) => http.post(url, {}, { responseType: 'arraybuffer' }).then(imageOf);
  const orElse = <T>(first: () => Promise<T>, second: () => Promise<T>) => first().catch(() => second());
  // For a write that must not happen twice: the older route is tried only when the first one is
  // not there at all, never after a time-out or a failure that may have written already.
  const whenMissing = <T>(first: () => Promise<T>, second: () => Promise<T>) =>
    first().catch((e: unknown) => {
      const status = isRequestError(e) ? e.response?.status : undefined;
      if (status === 404 || status === 405) return second();
      throw e;
    });

  const inventory = <T = any>(name: string, ...args: unknown[]) => facetCall<T>('inventory', name, ...args);
  const customers = <T = any>(name: string, ...args: unknown[]) => facetCall<T>('customers', name, ...args);
  const sales = <T = any>(name: string, ...args: unknown[]) => facetCall<T>('sales', name, ...args);
  const salesOnly = () => Promise.reject(new OfflineUnavailableError(SALES_LOCAL_ONLY));

  const authApi = {
    requestPasswordReset: (email: string) => post('/auth/request-reset-password', { email }),
    async login(email: string, password: string, twoFactorCode?: string | null): Promise<LoginResult> {
      const body: Body = { email, password };
      if (twoFactorCode) body.two_factor_code = twoFactorCode;
      const res = await http.post('/auth/login', body);
      return res.status === 202 ? { kind: 'two_factor', challenge: res.data } : { kind: 'tokens', tokens: res.data };
    },
    signUp: (body: Body) => post('/auth/signup', body),
    confirmEmail: (token: string) => get('/auth/confirm', { params: { token } }),
    resendConfirmation: (email: string) => post('/auth/resend-email', { email }),
    refresh: (refreshToken: string) => post('/auth/refresh', { refresh_token: refreshToken }),
    logout: () => post('/auth/logout').catch(() => ({})),
    me: () => c.cachedRead('me', false, () => get('/users/me', { timeout: SHORT })),
    meFresh: () => get('/users/me', { timeout: SHORT }),
    businesses: () => c.cachedRead('businesses', false, () => get('/users/businesses', { timeout: SHORT })),
    businessesFresh: () => get('/users/businesses', { timeout: SHORT }),
    changePassword: (body: Body) => patch('/users/password/', body),
    updateProfile: (body: Body) => put('/users/', body),
  };

  const twoFactorApi = {
    enable: () => post('/users/2fa', undefined, { params: { mfa_type: 'email' } }),
    requestCode: (action: string) => get('/users/2fa/request', { params: { action } }),
    async disable(code?: string | null): Promise<ChallengeOr<'done', { message: unknown }>> {
      const res = await http.post('/users/2fa/disable', code ? { two_factor_code: code } : {});
      return res.status === 202
        ? { kind: 'challenge', challenge: res.data }
        : { kind: 'done', message: (res.data as Body | null)?.message };
    },
  };

  const businessApi = {
    get: () =>
      c.routed(
        (s: LocalService) => (s.business ? s.business.get() : Promise.reject(new OfflineUnavailableError())),
        () => c.cachedRead('business', true, () => get('/business/', { timeout: SHORT })),
      ),
    update: (body: Body) => put('/business/', body),
    create: (body: Body) => post('/business/', body),
    async locations(): Promise<unknown[]> {
      const data = await get('/business/locations');
      if (Array.isArray(data)) return data;
      return data && typeof data === 'object' ? [data] : [];
    },
    createLocation: (body: Body) => post('/business/locations', body),
    updateLocation: (id: string, body: Body) => patch(`/business/locations/${seg(id)}`, body),
    deleteLocation: (id: string) => del(`/business/locations/${seg(id)}`),
    deliveryOptions: () => get('/business/delivery-options'),
    paystackVirtualAccount: () => get('/business/payment-providers/paystack/virtual-account'),
    delete: (id: string) => del(`/business/${seg(id)}`),
    operators: () => orElse(() => get('/business/operators'), () => get('/users/')),
    addOperator: (body: Body) => whenMissing(() => post('/business/operators', body), () => post('/users/', body)),
    updateOperator: (id: string, body: Body) =>
      orElse(
        () => put('/business/operators', body, { params: { operator_id: id } }),
        () => put(`/users/${seg(id)}`, body),
      ),
    deleteOperator: (id: string) =>
      orElse(() => del(`/business/operators/${seg(id)}`), () => del(`/users/${seg(id)}`)),
    activateOperator: (id: string) => post(`/business/operators/activate/${seg(id)}`),
    deactivateOperator: (id: string) => post(`/business/operators/deactivate/${seg(id)}`),
  };

  const taxesApi = {
    get: () => get('/business/taxes'),
    save: (body: Body) => put('/business/taxes', body),
  };

  const rolesApi = {
    list: () => get('/roles/'),
    permissions: () => get('/permissions/'),
    get: (id: string) => get(`/roles/${seg(id)}`),
    create: (body: Body) => post('/roles/', body),
    update: (id: string, body: Body) => put(`/roles/${seg(id)}`, body),
    delete: (id: string) => del(`/roles/${seg(id)}`),
  };

  const ordersApi = {
    list: (params?: Params) => get('/orders/', { params }),
    get: (id: string) => get(`/orders/${seg(id)}`),
    aggregates: (logisticsOnly = false) => get('/orders/aggregates', { params: { logistics_only: logisticsOnly } }),
    create: (customerId: string, body: Body, params?: Params) => post(`/orders/${seg(customerId)}`, body, { params }),
    update: (body: Body) => put('/orders/', body),
    remove: (id: string) => del(`/orders/${seg(id)}`),
    barcode: (id: string) => image(`/orders/${seg(id)}/barcode`),
    qrcode: (id: string) => image(`/orders/${seg(id)}/qrcode`),
    cancelDelivery: (id: string) => post(`/orders/${seg(id)}/cancel`),
    customerOrders: (customerId: string, params?: Params) => get(`/orders/customer/${seg(customerId)}`, { params }),
    exportOrders: ({ filters, format }: { filters?: Body; format?: string } = {}) =>
      post('/orders/export', filters ?? {}, { params: { format: format ?? 'csv' } }),
  };

  async function saleReturnRemote(id: string, input: { items?: unknown[] | null; reason?: string | null }) {
    let items = input.items;
    if (!Array.isArray(items) || items.length === 0) {
      const sale = (await get(`/sales/${seg(id)}`)) as Body | null;
      const lines = Array.isArray(sale?.items) ? (sale!.items as Body[]) : [];
      items = lines.map((l) => ({ item_id: l?.item_id, sku: l?.sku, quantity: l?.quantity }));
    }
    const reason = typeof input.reason === 'string' && input.reason.trim() ? input.reason.trim() : 'Customer return';
    const answer = ((await post(`/sales/${seg(id)}/return`, { items, reason })) ?? {}) as Body;
    return {
      message: typeof answer.message === 'string' ? answer.message : 'Return recorded.',
      refund_value: answer.return_value ?? 0,
    };
  }

  const salesApi = {
    find: (...args: unknown[]) => c.routed(sales('find', ...args), salesOnly),
    insight: (...args: unknown[]) => c.routed(sales('insight', ...args), salesOnly),
    facets: (...args: unknown[]) => c.routed(sales('facets', ...args), salesOnly),
    confirmPayment: (...args: unknown[]) => c.routed(sales('confirmPayment', ...args), salesOnly, true),
    byCardReference: (...args: unknown[]) => c.routed(sales('byCardReference', ...args), async () => []),
    create: (body: Body) => c.routed(sales('create', body), () => post('/sales/', body), true),
    // Only the store on this computer has anything to read ahead of a sale.
    prepare: (body: Body) => c.routed(sales('prepare', body), async () => undefined),
    list: (params?: Params) => c.routed(sales('list', params), () => get('/sales/', { params })),
    get: (id: string) => c.routed(sales('get', id), () => get(`/sales/${seg(id)}`)),
    report: (params?: Params) => c.routed(sales('report', params), () => get('/sales/report', { params })),
    return: (id: string, input: { items?: unknown[] | null; reason?: string | null } = {}) =>
      c.routed(sales('return', id, input), () => saleReturnRemote(id, input), true),
    export: ({ format }: { format?: string } = {}) => post('/sales/export', {}, { params: { format: format ?? 'csv' } }),
  };

  const withoutSort = (params: Params): Params => {
    if (!params) return params;
    const { sort: _s, dir: _d, ...rest } = params;
    void _s;
    void _d;
    return rest;
  };

  const itemIdOf = (item: Body) => item.id ?? item.item_id ?? item._id;

  const inventoryApi = {
    list: (params?: Params) => c.routed(inventory('list', params), () => get('/inventory/', { params: withoutSort(params) })),
    get: (id: string) => c.routed(inventory('get', id), () => get(`/inventory/${seg(id)}`)),
    // A scanned or typed code: the store's code table first; the cloud has only its search.
    findByCode: (code: string) =>
      c.routed(inventory('findByCode', code), async () => ({
        ...(await get('/inventory/', { params: { search_term: code, page_size: 50 } })),
        variant_sku: null,
        by_code: false,
      })),
    // Only what the store's code table holds, null when it holds nothing or the store is not here.
    findExactCode: (code: string) => c.routed(inventory('findExactCode', code), async () => null),
    create: (body: Body) => c.routed(inventory('create', body), () => post('/inventory/', body), true),
    update: (item: Body) => c.routed(inventory('update', item), () => put(`/inventory/${seg(itemIdOf(item))}`, item), true),
    remove: (id: string) => c.routed(inventory('remove', id), () => del(`/inventory/${seg(id)}`), true),
    duplicate: (id: string) => c.routed(inventory('duplicate', id), () => post(`/inventory/${seg(id)}/duplicate`), true),
    restock: (id: string, quantity: number, sku?: string | null) =>
      c.routed(
        inventory('restock', id, quantity, sku),
        () => post(`/inventory/restock/${seg(id)}`, sku ? { quantity, sku } : { quantity }),
        true,
      ),
    categories: () => c.routed(inventory('categories'), () => get('/inventory/categories')),
    // Products per category id. The store on this computer counts them all in one read; the cloud
    // has no such call, so each category's list of one is read for its total.
    categoryCounts: (ids: readonly string[]): Promise<{ counts: Record<string, number> }> =>
      c.routed(inventory('categoryCounts'), async () => {
        const totals = await Promise.all(
          ids.map(async (id) => {
            const answer = (await get('/inventory/', { params: { category_id: id, page_size: 1, page_number: 1 } })) as Body | null;
            return [id, Number(answer?.total_items ?? 0) || 0] as const;
          }),
        );
        return { counts: Object.fromEntries(totals) };
      }),
    createCategory: (body: Body) =>
      c.routed(inventory('createCategory', body), () => post('/inventory/categories', body), true),
    updateCategory: (id: string, body: Body) =>
      c.routed(inventory('updateCategory', id, body), () => put(`/inventory/categories/${seg(id)}`, body), true),
    deleteCategory: (id: string) =>
      c.routed(inventory('deleteCategory', id), () => del(`/inventory/categories/${seg(id)}`), true),
    correctStock: (...args: unknown[]) =>
      c.routed(inventory('correctStock', ...args), () => Promise.reject(new Error(CORRECT_STOCK_DESKTOP_ONLY)), true),
    movements: (query: MovementListQuery = {}) =>
      c.routed(inventory('movements', query), async () => {
        const { page, size } = movementPaging(query);
        const path = query.itemId ? `/inventory/transactions/item/${seg(query.itemId)}` : '/inventory/transactions';
        const answer = await get(path, { params: { page_number: page, page_size: size } });
        return movementsFromAnswer(answer, query);
      }),
    movementOperators: (...args: unknown[]) => c.routed(inventory('movementOperators', ...args), async () => []),
    // Progress is reported only by an import that runs on this computer.
    import: (file: FormData | Blob, hasSku = false, onProgress?: (done: number, total: number) => void) =>
      c.routed(
        (s: LocalService) =>
          typeof s.inventory.import === 'function'
            ? s.inventory.import(file, hasSku, onProgress)
            : Promise.reject(new OfflineUnavailableError(IMPORT_NEEDS_INTERNET)),
        () => {
          let form: FormData;
          if (file instanceof FormData) form = file;
          else {
            form = new FormData();
            form.append('file', file);
          }
          return post('/inventory/import', form, {
            params: { has_sku: hasSku ? 'true' : 'false' },
            headers: { 'Content-Type': 'multipart/form-data' },
          });
        },
        true,
      ),
    // A product photo, sent as the picture's own bytes; the answer names its address.
    upload: (file: Blob, folder: string): Promise<{ url?: string; key?: string }> => {
      const form = new FormData();
      form.append('file', file, (file as Blob & { name?: string }).name || 'photo');
      form.append('folder', folder);
      return post('/inventory/upload', form, { headers: { 'Content-Type': 'multipart/form-data' } });
    },
    valuation: () => get('/inventory/valuation'),
    analytics: () => get('/inventory/analytics'),
    reorderReport: () => get('/inventory/reports/reorder'),
    barcode: (id: string) => image(`/inventory/${seg(id)}/barcode`),
    export: (): Promise<CloudResponse<Blob>> => http.get('/inventory/export', { responseType: 'blob' }),
    importStatus: (id: string) => get(`/inventory/import/${seg(id)}`),
  };

  const customersApi = {
    list: (params?: Params) => c.routed(customers('list', params), () => get('/customers/', { params })),
    get: (id: string) => c.routed(customers('get', id), () => get(`/customers/${seg(id)}`)),
    create: (body: Body) => c.routed(customers('create', body), () => post('/customers/', body), true),
    update: (id: string, body: Body) =>
      c.routed(customers('update', id, body), () => put(`/customers/${seg(id)}`, body), true),
    remove: (id: string) => c.routed(customers('remove', id), () => del(`/customers/${seg(id)}`), true),
    orders: (id: string, params?: Params) => get(`/orders/customer/${seg(id)}`, { params }),
  };

  const walletApi = {
    get: () => get('/wallet/'),
    deposits: (params?: Params) => get('/wallet/deposits', { params }),
    withdrawals: (params?: Params) => get('/wallet/withdrawals', { params }),
    taxes: (params?: Params) => get('/wallet/taxes', { params }),
    async withdraw(body: Body): Promise<ChallengeOr<'done', { withdrawal: unknown }>> {
      const res = await http.post('/wallet/withdrawals', body);
      return res.status === 202 ? { kind: 'challenge', challenge: res.data } : { kind: 'done', withdrawal: res.data };
    },
    feeQuote: (amount: number, currency: string) => get('/wallet/withdrawals/fee', { params: { amount, currency } }),
    createPin: (pin: string) => post('/wallet/pin', { pin }),
    changePin: (oldPin: string, newPin: string) => put('/wallet/pin', { old_pin: oldPin, new_pin: newPin }),
    banks: () => get('/wallet/banks'),
    resolveBank: (code: string, account: string) =>
      post('/wallet/banks/resolve', { bank_code: code, account_number: account }),
    payoutDetails: (params?: Params) => get('/wallet/payout-details', { params }),
    addPayoutDetail: (body: Body) => post('/wallet/payout-details', body),
    makeDefaultPayout: (account: string) =>
      put(`/wallet/payout-details/${seg(account)}`, { account_number: account, is_default: true }),
    removePayout: (account: string) => del(`/wallet/payout-details/${seg(account)}`),
  };

  const auditParams = (p: Params = {}) => ({
    page: p?.page,
    limit: p?.limit ?? p?.per_page ?? 50,
    start_date: p?.start_date,
    end_date: p?.end_date,
    reference_type: p?.reference_type,
  });

  const ledgerApi = {
    summary: (params?: Params) => get('/business-ledger/summary', { params }),
    summarySlim: (params?: Params) => get('/business-ledger/summary/slim', { params }),
    auditTrail: (params?: Params) => get('/business-ledger/audit-trail', { params: auditParams(params) }),
    auditTrailSlim: (params?: Params) => get('/business-ledger/audit-trail/slim', { params: auditParams(params) }),
    addExpense: (body: Body) => post('/business-ledger/expenses', body),
    exportCsv: (params?: Params) => get('/business-ledger/export/csv', { params }),
  };

  const customOrdersApi = {
    create: (body: Body) => post('/custom-orders/', body),
    list: (params?: Params) => get('/custom-orders/', { params }),
    get: (id: string) => get(`/custom-orders/${seg(id)}`),
    remove: (id: string) => del(`/custom-orders/${seg(id)}`),
    updateStatus: (id: string, status: string) => patch(`/custom-orders/${seg(id)}/status`, { status }),
    updateDescription: (id: string, description: string) =>
      patch(`/custom-orders/${seg(id)}/description`, { description }),
    addComment: (id: string, comment: string) => patch(`/custom-orders/${seg(id)}/comments`, { comment }),
    createInvoice: (id: string, body: Body) => post(`/custom-orders/${seg(id)}/invoice`, body),
  };

  return {
    authApi,
    twoFactorApi,
    businessApi,
    taxesApi,
    rolesApi,
    ordersApi,
    salesApi,
    inventoryApi,
    customersApi,
    walletApi,
    ledgerApi,
    customOrdersApi,
  };
}

export type CloudEndpoints = ReturnType<typeof makeEndpoints>;

const shared = makeEndpoints(sharedCloud);
export const {
  authApi,
  twoFactorApi,
  businessApi,
  taxesApi,
  rolesApi,
  ordersApi,
  salesApi,
  inventoryApi,
  customersApi,
  walletApi,
  ledgerApi,
  customOrdersApi,
} = shared;
