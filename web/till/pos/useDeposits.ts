// Bank transfers received, for matching to the open sales that are paid by transfer.
import { useQuery } from '@tanstack/react-query';
import { walletApi } from '../../data/cloud';
import { readDeposits } from '../../data/wallet';
import { totalsOf } from '../logic/figures';
import type { DepositRecord, OpenSale } from '../logic/openSales';
import { autoMatch, isWaiting } from '../logic/payment';
import { useTill, useTillContext } from './context';

export function useDeposits() {
  const { env } = useTillContext();
  const sales = useTill((s) => s.sales);
  const q = useQuery({
    queryKey: ['wallet', 'deposits'],
    queryFn: async () => {
      // The cloud names a deposit's id and time in more than one way; the wallet's reader settles them.
      const list: DepositRecord[] = readDeposits(await walletApi.deposits({ per_page: 100 })).map((d) => ({
        _id: d.id,
        reference: d.reference,
        amount: d.amount,
        sender_name: d.from,
        created_at: d.date,
      }));
      return list.sort((a, b) => Date.parse(b.created_at ?? '') - Date.parse(a.created_at ?? ''));
    },
    enabled: env.matching && env.online && sales.some((s) => s.pay.method === 'transfer'),
    refetchInterval: sales.some((s) => isWaiting(s, env.matching)) ? 15_000 : false,
  });
  const deposits = q.data ?? [];
  // Deposits chosen for another open sale are not offered again.
  const taken = (except: string) => new Set(sales.filter((s) => s.id !== except && s.pay.deposit).map((s) => s.pay.deposit!._id));
  const matchFor = (s: OpenSale): DepositRecord | null =>
    env.matching && s.pay.method === 'transfer' && !s.pay.deposit ? autoMatch(deposits, totalsOf(s.draft, env).payableKobo, s.pay.since, taken(s.id)) : null;
  return { q, deposits, taken, matchFor };
}
