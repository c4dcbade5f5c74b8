// The wallet and the ledger of a linked store, against the cloud stand-in: a withdrawal with the
// e-mailed code, a withdrawal whose answer never comes, the ledger exported from its pages when
// the cloud's own file fails, and an expense recorded. The flows run in order over one wallet.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { readCsv } from '../../data/csv';
import { bookLine, moneyOf, type MoneyBook } from '../cloud/money';
import { hashPath, launchBrowser, openPage, screenshot, setUpLinkedStore, pinOfferMayCome, startTestHost, turnDownPinOffer, type LinkedStore, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;
let book: MoneyBook;

const ACCOUNT = '0123456789';
const PIN = '482913';
const TAX_ORDER = 'ORD-20261204-000123';

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  book = moneyOf(linked.cloud.state, linked.businessId);
  book.balances = { NGN: 250000.75, USDT: 12.5 };
  book.payIn = { configured: true, account_number: '9900112233', account_name: 'Mama Put Stores', bank_name: 'Wema Bank' };
  book.bankNames = { [`058:${ACCOUNT}`]: 'Ada Obi', '044:1112223334': 'Mama Put Stores Ltd' };
  book.deposits = [
    { id: 'd1', created_at: '2026-12-01T09:30:00Z', sender_name: 'Bola Ade', amount: 120000, currency: 'NGN', reference: 'TRF-20261201-0001' },
    { id: 'd2', created_at: '2026-12-03T15:10:00Z', sender_name: 'Kemi Stores', amount: 45500.5, currency: 'NGN', reference: 'TRF-20261203-0042' },
  ];
  book.taxes = [{ timestamp: '2026-12-04T11:00:00Z', order_id: TAX_ORDER, sale_amount: 10750, tax: 750, currency: 'NGN' }];
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

async function openLinked(route: string, clock = false): Promise<Page & { errors: string[] }> {
  const mayOffer = pinOfferMayCome(host);
  const page = await openPage(browser);
  if (clock) await page.clock.install();
  await page.goto(`${host.base}/#${route}`);
  await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 90_000 });
  if (mayOffer) await turnDownPinOffer(page);
  if (hashPath(page) !== route) await page.evaluate((r) => (window.location.hash = `#${r}`), route);
  return page;
}

// A picture without the messages: on the page clock their four seconds pass at once. The jump is
// shorter than a cloud request's time-out, so it cannot make a request in flight give up.
async function toastsGone(page: Page) {
  await page.clock.fastForward(4_000);
  await expect.poll(() => page.locator('[data-toast]').count(), { timeout: 20_000 }).toBe(0);
}

const withdrawals = () => linked.cloud.state.requests.filter((r) => r.method === 'POST' && r.path === '/wallet/withdrawals');

async function fillWithdrawal(page: Page, amount: string) {
  await page.getByRole('button', { name: 'Withdraw funds' }).click();
  const dialog = page.getByRole('dialog', { name: 'Withdraw funds' });
  await dialog.getByLabel('Amount (NGN)').fill(amount);
  await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
  return dialog;
}

it('creates a safe PIN and adds bank accounts the bank has named', async () => {
  const page = await openLinked('/wallet', true);
  await page.getByText('Create a PIN to withdraw.').waitFor({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Create PIN' }).click();
  const pin = page.getByRole('dialog', { name: 'Create PIN' });
  await pin.getByLabel('PIN', { exact: true }).fill('123456');
  await pin.getByLabel('Type it again').fill('123456');
  await pin.getByRole('button', { name: 'Create PIN' }).click();
  await pin.getByText('That PIN is too easy to guess. Choose six digits that are not a run, a repeat or a common pattern.').waitFor();
  await pin.getByLabel('PIN', { exact: true }).fill(PIN);
  await pin.getByText('The two PINs are different.').waitFor();
  await pin.getByLabel('Type it again').fill(PIN);
  // The cloud's own word on the PIN goes under the field.
  linked.cloud.script.fail({ method: 'POST', path: '/wallet/pin', status: 422, body: { detail: [{ loc: ['body', 'pin'], msg: 'Pick another PIN.' }] } });
  await pin.getByRole('button', { name: 'Create PIN' }).click();
  await pin.getByText('Pick another PIN.').waitFor();
  expect(book.pin).toBeNull();
  await pin.getByRole('button', { name: 'Create PIN' }).click();
  await page.getByText('Your PIN is set. You can withdraw now.').waitFor();
  expect(book.pin).toBe(PIN);

  // With a PIN the header offers withdrawing; accounts are added through the "More" menu.
  await page.getByRole('button', { name: 'Withdraw funds' }).waitFor();
  for (const [bank, number, name] of [
    ['GTBank', ACCOUNT, 'Ada Obi'],
    ['Access Bank', '1112223334', 'Mama Put Stores Ltd'],
  ]) {
    await page.getByRole('button', { name: 'More', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Add bank account' }).click();
    const add = page.getByRole('dialog', { name: 'Add bank account' });
    await add.getByLabel('Bank').selectOption({ label: bank });
    // Only digits go in; a number the bank does not know cannot be added.
    await add.getByLabel('Account number').fill(`${number.slice(0, 8)}x00`);
    expect(await add.getByLabel('Account number').inputValue()).toBe(`${number.slice(0, 8)}00`);
    if (number === ACCOUNT) {
      await add.getByText('Could not resolve the account with the bank.').waitFor();
      expect(await add.getByRole('button', { name: 'Add account' }).isDisabled()).toBe(true);
    }
    await add.getByLabel('Account number').fill(number);
    await add.getByText(name, { exact: true }).waitFor();
    if (number === ACCOUNT) await add.getByText('It will be your default account for withdrawals. You can change that under Bank accounts.').waitFor();
    if (number !== ACCOUNT) await screenshot(page, 'catalogue-wallet-add-bank');
    await add.getByRole('button', { name: 'Add account' }).click();
    await page.getByText(`${bank} ····${number.slice(-4)} added.`).waitFor();
  }
  expect(book.payouts.map((p) => [p.account_number, p.account_name, p.is_default])).toEqual([
    [ACCOUNT, 'Ada Obi', true],
    ['1112223334', 'Mama Put Stores Ltd', false],
  ]);

  await page.getByRole('tab', { name: 'Bank accounts' }).click();
  await expect.poll(() => new URL(page.url()).hash).toContain('view=accounts');
  await page.getByRole('button', { name: 'More for Access Bank ····3334' }).click();
  await page.getByRole('menuitem', { name: 'Make default' }).click();
  await page.getByText('Access Bank ····3334 is the default account now.').waitFor();
  expect(book.payouts.find((p) => p.is_default)?.account_number).toBe('1112223334');
  await page.getByRole('row', { name: /Access Bank.*Default/ }).waitFor();
  await page.mouse.move(600, 700);
  await screenshot(page, 'catalogue-wallet-accounts');
  await page.getByRole('button', { name: 'More for Access Bank ····3334' }).click();
  await page.getByRole('menuitem', { name: 'Remove' }).click();
  const remove = page.getByRole('dialog', { name: 'Remove this bank account?' });
  await remove.getByText('Access Bank ····3334, Mama Put Stores Ltd. You can add it again later; money already on its way still arrives.').waitFor();
  await remove.getByRole('button', { name: 'Remove' }).click();
  await page.getByText('Access Bank ····3334 removed.').waitFor();
  expect(book.payouts.map((p) => [p.account_number, p.is_default])).toEqual([[ACCOUNT, true]]);

  // The pay-in box joins the balances under Alt+2 and the balances hide; both are remembered.
  const stored = (key: string) => page.evaluate((k) => localStorage.getItem(k), key);
  await page.getByRole('heading', { name: 'Pay in by transfer' }).waitFor();
  await page.keyboard.press('Alt+2');
  await expect.poll(() => page.getByRole('heading', { name: 'Pay in by transfer' }).count()).toBe(0);
  await page.getByText('9900112233').waitFor();
  expect(await stored('vorna.wallet.payInLook')).toBe('b');
  await page.getByRole('button', { name: 'Hide balance' }).click();
  await page.getByText('₦••••••').waitFor();
  expect(await stored('vorna.wallet.balanceHidden')).toBe('1');
  await page.mouse.move(600, 700);
  await toastsGone(page);
  await screenshot(page, 'catalogue-wallet-joined');
  await page.getByRole('button', { name: 'Show balance' }).click();
  await page.keyboard.press('Alt+1');
  await page.getByRole('heading', { name: 'Pay in by transfer' }).waitFor();
  // The page's shape is kept for the next visit, under this person and business.
  const shapes = await page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith('vorna.wallet.shape:'))
      .map((k) => [k, JSON.parse(localStorage.getItem(k)!)]),
  );
  expect(shapes).toHaveLength(1);
  expect(shapes[0][0]).toContain(`|${linked.businessId}|`);
  expect(shapes[0][1]).toEqual({ balances: ['NGN', 'USDT'], payIn: true, hasPin: true });

  // The taxes list shows each order's reference whole: it is what the shop looks the sale up by.
  await page.getByRole('tab', { name: 'Taxes' }).click();
  const order = page.getByRole('button', { name: `Copy order number ${TAX_ORDER}` });
  await order.waitFor();
  expect(await order.innerText()).toBe(TAX_ORDER);
  expect(page.errors).toEqual([]);
  await page.context().close();
}, 180_000);

it('withdraws to a bank account with the code the cloud e-mailed', async () => {
  book.twoFactor = true;
  const page = await openLinked('/wallet');
  await page.getByText('₦250,000.75').waitFor({ timeout: 30_000 });
  await page.getByText('USDT 12.50').waitFor();
  await page.getByText('9900112233').waitFor();
  await page.getByText('Bola Ade').waitFor();
  await screenshot(page, 'catalogue-wallet');

  const dialog = await fillWithdrawal(page, '5,000');
  // The fee is asked once the amount settles: 10 + 0.5% of 5,000.
  await dialog.getByText('₦35', { exact: true }).waitFor({ timeout: 10_000 });
  await dialog.getByText('₦5,035', { exact: true }).waitFor();
  await screenshot(page, 'catalogue-wallet-withdraw');
  // A wrong PIN is the cloud's word under the field; a busy cloud says so; both keep the form.
  await dialog.getByLabel('PIN', { exact: true }).fill('135792');
  await dialog.getByRole('button', { name: 'Withdraw ₦5,000' }).click();
  await dialog.getByText('Wrong PIN.').waitFor();
  await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
  linked.cloud.script.fail({ method: 'POST', path: '/wallet/withdrawals', status: 429, body: { detail: 'Slow down.' } });
  await dialog.getByRole('button', { name: 'Withdraw ₦5,000' }).click();
  await page.getByText('Too many requests. Wait a moment and try again.').waitFor();
  expect(await dialog.getByLabel('Amount (NGN)').inputValue()).toBe('5,000');
  await dialog.getByRole('button', { name: 'Withdraw ₦5,000' }).click();

  const check = page.getByRole('dialog', { name: 'Check your email' });
  await check.waitFor();
  await check.getByText(`We emailed a code to ${linked.email}. Type it to send ₦5,000 to GTBank ····6789.`).waitFor();
  // "Send a new code" asks again without a code; only the newest code works.
  const first = linked.cloud.state.lastCode(linked.email);
  await check.getByRole('button', { name: 'Send a new code' }).click();
  await expect.poll(() => withdrawals().length).toBe(4);
  await expect.poll(() => linked.cloud.state.lastCode(linked.email)).not.toBe(first);
  // Too short a code is refused before anything is sent.
  await check.getByLabel('Code from the email').fill('000');
  await check.getByRole('button', { name: 'Withdraw ₦5,000' }).click();
  await check.getByText('Type the code from the email.').waitFor();
  const code = linked.cloud.state.lastCode(linked.email)!;
  expect(code).toMatch(/^\d{6}$/);
  await check.getByLabel('Code from the email').fill(`${code.slice(0, 3)} ${code.slice(3)}`);
  await screenshot(page, 'catalogue-wallet-code');
  await check.getByRole('button', { name: 'Withdraw ₦5,000' }).click();

  await expect.poll(() => book.withdrawals.length).toBe(1);
  const sent = book.withdrawals[0];
  await page.getByText(`₦5,000 is on its way. Reference ${sent.paystack_reference}.`).waitFor();
  await expect.poll(() => new URL(page.url()).hash).toContain('view=withdrawals');
  await page.getByRole('tab', { name: 'Withdrawals', selected: true }).waitFor();
  await page.getByRole('cell', { name: 'GTBank ····6789' }).waitFor();
  // The reference is shown whole, not cut to its last characters.
  expect(await page.getByRole('button', { name: `Copy reference ${sent.paystack_reference}` }).textContent()).toBe(sent.paystack_reference);

  const plain = { amount: 5000, currency: 'NGN', account_number: ACCOUNT, pin: PIN, reason: 'Bank withdrawal' };
  expect(withdrawals().map((r) => r.body)).toEqual([{ ...plain, pin: '135792' }, plain, plain, plain, { ...plain, two_factor_code: code }]);
  expect(book.balances.NGN).toBe(244965.75);
  await page.getByText('₦244,965.75').waitFor();
  await screenshot(page, 'catalogue-wallet-withdrawals');
  expect(page.errors).toEqual([]);
  await page.context().close();
}, 180_000);

it('says a timed-out withdrawal may have gone through, reads the history again and never sends it twice', async () => {
  book.twoFactor = false;
  const before = withdrawals().length;
  const page = await openLinked('/wallet', true);
  await page.getByText('Your balances').waitFor({ timeout: 30_000 });
  const stall = linked.cloud.script.stall({ method: 'POST', path: '/wallet/withdrawals' });
  const dialog = await fillWithdrawal(page, '1000');
  await dialog.getByRole('button', { name: 'Withdraw ₦1,000' }).click();
  await stall.arrived;
  const lostAt = linked.cloud.state.requests.length;
  await page.clock.fastForward(31_000);

  await page.getByText('Look for your last withdrawal below').waitFor({ timeout: 20_000 });
  expect(await page.getByText(/Nothing left the wallet/).count()).toBe(0);
  expect(await dialog.count()).toBe(0);
  await page.getByRole('tab', { name: 'Withdrawals', selected: true }).waitFor();
  // The history was read after the answer was lost, before the button came back.
  expect(linked.cloud.state.requests.slice(lostAt).some((r) => r.method === 'GET' && r.path === '/wallet/withdrawals')).toBe(true);
  await screenshot(page, 'catalogue-wallet-unknown');
  // Leaving the page does not forget it.
  await page.evaluate(() => (window.location.hash = '#/customers'));
  await expect.poll(() => hashPath(page)).toBe('/customers');
  await page.evaluate(() => (window.location.hash = '#/wallet'));
  await page.getByText('Look for your last withdrawal below').waitFor();

  // The cloud did take it; the reopened form starts empty, so nothing is sent again by itself.
  stall.release();
  await expect.poll(() => book.withdrawals.length).toBe(2);
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Withdraw funds' }).click();
  const again = page.getByRole('dialog', { name: 'Withdraw funds' });
  expect(await again.getByLabel('Amount (NGN)').inputValue()).toBe('');
  expect(await again.getByLabel('PIN', { exact: true }).inputValue()).toBe('');
  await page.clock.fastForward(5_000);
  expect(withdrawals().length).toBe(before + 1);

  // Crypto goes to a BSC address, checked before anything is sent.
  await again.getByLabel('From').selectOption({ label: 'USDT balance, USDT 12.50' });
  await again.getByLabel('Amount (USDT)').fill('5');
  await again.getByLabel('USDT wallet address').fill('0x1234');
  await again.getByLabel('PIN', { exact: true }).fill(PIN);
  await again.getByRole('button', { name: 'Withdraw USDT 5.00' }).click();
  await again.getByText('Paste a BSC (BEP-20) address: 0x and 40 letters or digits.').waitFor();
  expect(withdrawals().length).toBe(before + 1);
  const address = `0x${'aB3'.repeat(13)}c`;
  await again.getByLabel('USDT wallet address').fill(address);
  await again.getByRole('button', { name: 'Withdraw USDT 5.00' }).click();
  await page.getByText(/^USDT 5\.00 is on its way\. Reference PSK-/).waitFor();
  expect(withdrawals().at(-1)!.body).toEqual({ amount: 5, currency: 'USDT', crypto_address: address, network: 'BSC', pin: PIN, reason: 'Crypto withdrawal' });
  await page.getByRole('cell', { name: 'USDT wallet 0xaB3a…aB3c' }).waitFor();
  expect(page.errors).toEqual([]);
  await page.context().close();
}, 180_000);

function downloadsOf(root: string): string[] {
  const dir = path.join(root, 'home', 'Downloads');
  return existsSync(dir) ? readdirSync(dir).map((n) => path.join(dir, n)) : [];
}

it('exports the ledger from its pages when the cloud file fails, and adds an expense', async () => {
  const today = new Date();
  const month = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Lagos', year: 'numeric', month: '2-digit' }).format(today);
  for (let i = 0; i < 23; i++) {
    bookLine(book, { date: `${month}-01T${String(8 + (i % 10)).padStart(2, '0')}:00:00Z`, label: 'Sale', reference_type: 'sale', summary: `Sale NGN ${1000 + i}.00`, amount: 1000 + i });
  }
  bookLine(book, { date: `${month}-01T18:00:00Z`, label: 'Expense', reference_type: 'expense', summary: '=1+2', amount: -2500.5 });
  book.exportFails = 503;

  const page = await openLinked('/ledger', true);
  await page.getByText("The period's totals").waitFor({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Period: This month. Change the period' }).waitFor();
  await page.getByText('Money in').waitFor();
  await page.getByText('=1+2').waitFor();
  await screenshot(page, 'catalogue-ledger');

  const exportCalls = () => linked.cloud.state.requests.filter((r) => r.path === '/business-ledger/export/csv').length;
  await page.getByRole('button', { name: 'Export' }).click();
  const lines = book.lines.filter((l) => l.date.startsWith(month)).length;
  await page.getByText(`${lines} entries saved in your Downloads folder.`).waitFor({ timeout: 30_000 });
  expect(exportCalls()).toBe(1);
  const pages = linked.cloud.state.requests.filter((r) => r.path === '/business-ledger/audit-trail/slim' && r.query.limit === '100');
  expect(pages.length).toBeGreaterThanOrEqual(1);
  const [y, m] = month.split('-').map(Number);
  const last = new Date(Date.UTC(y, m, 0)).getUTCDate();
  const name = `Vorna_Ledger_${month}-01_to_${month}-${last}.csv`;
  const file = downloadsOf(host.root).find((f) => path.basename(f) === name);
  expect(file, `${name} in ${downloadsOf(host.root).join(', ')}`).toBeTruthy();
  const text = readFileSync(file!, 'utf8');
  expect(text.startsWith('\uFEFF')).toBe(true);
  expect(text).toContain('\r\n');
  const rows = readCsv(text);
  expect(rows[0]).toEqual(['Date', 'What', 'Details', 'Amount (naira)']);
  expect(rows).toHaveLength(lines + 1);
  expect(rows).toContainEqual([`${month}-01`, 'Expense', "'=1+2", '-2500.50']);
  expect(rows).toContainEqual([`${month}-01`, 'Sale', '', '1000.00']);

  // When the cloud's own file comes, it is saved beside the first, through the same formula guard.
  book.exportFails = null;
  await page.getByRole('button', { name: 'Export' }).click();
  await page.getByText('The ledger is saved in your Downloads folder.').waitFor({ timeout: 30_000 });
  expect(exportCalls()).toBe(2);
  const second = downloadsOf(host.root).find((f) => path.basename(f) === name.replace('.csv', ' (1).csv'));
  expect(second).toBeTruthy();
  const cloudRows = readCsv(readFileSync(second!, 'utf8'));
  expect(cloudRows[0]).toEqual(['Date', 'What', 'Details', 'Amount']);
  expect(cloudRows).toContainEqual([`${month}-01`, 'Expense', "'=1+2", '-2500.50']);

  // An expense goes to the cloud ledger in naira and the page reads it back.
  await page.getByRole('button', { name: 'Add an expense' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add an expense' });
  const add = dialog.getByRole('button', { name: 'Add expense' });
  expect(await add.isDisabled()).toBe(true);
  await dialog.getByLabel('Amount (₦)').fill('1,500.5.0');
  await dialog.getByText('Type an amount like 1500 or 1500.50.').waitFor();
  await dialog.getByLabel('Amount (₦)').fill('1,500.50');
  await dialog.getByLabel('What was it?').fill('Fu');
  await add.click();
  await dialog.getByText('Say what it was, in a few words.').waitFor();
  await dialog.getByLabel('What was it?').fill('Generator fuel');
  await dialog.getByLabel('Kind of expense').selectOption('utilities');
  await dialog.getByLabel('Note (optional)').fill('For the week of 7 December');
  await screenshot(page, 'catalogue-ledger-expense');
  await add.click();
  await page.getByText('Expense of ₦1,500.50 added.').waitFor();
  const posted = linked.cloud.state.requests.filter((r) => r.method === 'POST' && r.path === '/business-ledger/expenses');
  expect(posted.map((r) => r.body)).toEqual([
    { amount: 1500.5, description: 'Generator fuel', expense_type: 'manual', expense_category: 'utilities', notes: 'For the week of 7 December' },
  ]);
  await page.getByText('Generator fuel (For the week of 7 December)').waitFor();

  // The advanced view is kept in the address.
  await page.getByRole('button', { name: 'View: Simple' }).click();
  await page.getByRole('menuitemradio', { name: 'Advanced' }).click();
  await expect.poll(() => new URL(page.url()).hash).toContain('view=advanced');
  await page.getByRole('columnheader', { name: 'Debit' }).waitFor();
  await page.getByRole('cell', { name: 'Cash', exact: true }).first().waitFor();
  const reference = page.getByRole('button', { name: /^Copy reference / }).first();
  expect(await reference.textContent()).toBe((await reference.getAttribute('aria-label'))?.replace('Copy reference ', ''));
  await toastsGone(page);
  await screenshot(page, 'catalogue-ledger-advanced');

  // Offline, what was loaded stays with its stamp and nothing can be changed. The page finds the
  // cloud gone at its next sync pass; the clock brings that pass now.
  await linked.cloud.close();
  await page.clock.fastForward(6_000);
  await page.getByText(/^Offline · as of \d\d:\d\d$/).waitFor({ timeout: 90_000 });
  await page.getByRole('cell', { name: 'Cash', exact: true }).first().waitFor();
  expect(await page.getByRole('button', { name: 'Add an expense' }).isDisabled()).toBe(true);
  expect(await page.getByRole('button', { name: 'Export' }).isDisabled()).toBe(true);
  await screenshot(page, 'catalogue-ledger-offline');
  // A page never loaded says it needs the internet.
  await page.evaluate(() => (window.location.hash = '#/wallet'));
  await page.getByText('The wallet needs the internet').waitFor();
  await screenshot(page, 'catalogue-wallet-offline');
  expect(page.errors).toEqual([]);
  await page.context().close();
}, 180_000);
