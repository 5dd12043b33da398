// The page's rule for a service answer that counts as done: a 2xx status and
// a body that says ok true. An error body without ok is a failure even with
// status 200.

import { obj } from "./guards.js";

export function answerOk(status, body) {
  return typeof status === "number" && status >= 200 && status < 300 && obj(body).ok === true;
}
