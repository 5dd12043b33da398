// The page's sign-in epoch: raised on every sign-out and account switch; an
// asynchronous operation that sees it changed drops its result (it belongs to
// another login).
export let authEpoch = 0;
export function raiseAuthEpoch() {
  authEpoch += 1;
  return authEpoch;
}
