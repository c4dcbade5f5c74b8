// Every command a store knows, by domain. The set is handed to the engine when a store opens.
import { CommandRegistry, type CommandDomain } from '../engine/commands';
import { shiftsDomain } from '../shifts';
import { stockDomain } from '../stock';
import { bookingsDomain } from './bookings';
import { catalogueDomain } from './catalogue';
import { customersDomain } from './customers';
import { expensesDomain } from './expenses';
import { invoicesDomain } from './invoices';
import { ordersDomain } from './orders';
import { salesDomain } from './sale';

export { resolvePaymentNotices, SALE_RECORDED } from './sale';
export { adoptVariants } from './catalogue-sync';

export const commandDomains: readonly CommandDomain[] = [
  salesDomain,
  stockDomain,
  shiftsDomain,
  catalogueDomain,
  customersDomain,
  ordersDomain,
  invoicesDomain,
  expensesDomain,
  bookingsDomain,
];

export const storeCommands = new CommandRegistry(commandDomains);
