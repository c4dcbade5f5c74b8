// Who may approve, on this computer, what the person at the till may not do, and the check of
// their password or PIN. The check only verifies: nobody is signed in or switched by it, and every
// try goes through the same attempt limiter as the lock screen.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { sharedAttemptLimiter } from '../../../../data/accounts';
import { approveAction, approversFor, clearApproval, type Approver, type Permission, type SecretCheck } from '../../../../data/roles';
import { useOperator } from '../../operator';
import { useStore } from '../../store';
import { useTillEnv } from '../../shift/env';

export type ApproveResult = { ok: true; approver: Approver } | { ok: false; message: string };

export interface Approvers {
  approvers: Approver[];
  approve: (approverId: string | null, secret: string) => Promise<ApproveResult>;
  secretWord: 'password' | 'PIN';
  loading: boolean;
}

export function useApprovers(permission: Permission): Approvers {
  const st = useStore();
  const op = useOperator();
  const env = useTillEnv();
  const offline = st.mode === 'offline';
  const me = env.operator?.id ?? null;

  const offlinePeople = useQuery({
    queryKey: ['approvers', 'offline', st.store?.identity.storeId ?? ''],
    queryFn: async () => (st.accounts ? await st.accounts.listSignInChoices() : []),
    enabled: offline && !!st.accounts,
  });

  const approvers = useMemo<Approver[]>(() => {
    if (offline) {
      return approversFor(
        (offlinePeople.data ?? []).map((u) => ({ id: u.id, name: u.name, role: u.role, active: u.active })),
        permission,
        me,
      );
    }
    const people = [
      ...(op.holder && typeof st.settings.get().pinHash === 'string' && st.settings.get().pinHash
        ? [{ id: op.holder.id, name: op.holder.name, role: op.holder.role, active: true }]
        : []),
      ...op.locals.map((u) => ({ id: u.id, name: u.name, role: u.role, active: u.active })),
    ];
    return approversFor(people, permission, me);
  }, [offline, offlinePeople.data, op.holder, op.locals, permission, me, st.settings]);

  const approve = useCallback(
    async (approverId: string | null, secret: string): Promise<ApproveResult> => {
      let check: SecretCheck;
      if (offline) {
        const accounts = st.accounts;
        if (!accounts) return { ok: false, message: 'The store is not open yet.' };
        const inner = accounts.approvalCheck();
        check = async (a, s) => {
          const r = await inner(a, s);
          return r.ok ? r : { ...r, message: r.wrong ? 'Wrong password.' : r.message };
        };
      } else {
        check = async (a, s) => {
          if (op.holder && a.id === op.holder.id) {
            const hash = st.settings.get().pinHash;
            if (typeof hash !== 'string' || !hash) return { ok: false, message: 'Wrong PIN.', wrong: true };
            const same = await st.native.hasher.verify(s, hash);
            return same ? { ok: true } : { ok: false, message: 'Wrong PIN.', wrong: true };
          }
          if (!op.accounts) return { ok: false, message: 'The store is not open yet.', wrong: false };
          const r = await op.accounts.approvalCheck()(a, s);
          return r.ok ? r : { ...r, message: r.wrong ? 'Wrong PIN.' : r.message };
        };
      }
      const r = await approveAction({
        permission,
        approvers,
        approverId,
        secret,
        check,
        limiter: sharedAttemptLimiter,
        now: () => Date.now(),
      });
      if (!r.ok) clearApproval();
      return r;
    },
    [offline, st.accounts, st.settings, st.native, op.holder, op.accounts, approvers, permission],
  );

  return { approvers, approve, secretWord: offline ? 'password' : 'PIN', loading: offline && offlinePeople.isLoading };
}
