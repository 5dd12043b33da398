// The page's rules for a service answer: a 2xx status is the service's word
// (reads that carry no ok go by it alone); an action counts as done only with
// a 2xx status and a body that says ok true, so an error body without ok is a
// failure even with status 200.

import { obj } from "./guards.js";

export const is2xx = (status) => typeof status === "number" && status >= 200 && status < 300;

export function answerOk(status, body) {
  return is2xx(status) && obj(body).ok === true;
}
