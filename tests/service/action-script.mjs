// Scripted answers for any service action, so a test can make one call fail,
// hang or answer late without the feature's handler knowing. A script names a
// path and, optionally, the action (the JSON body's `action`, else the query's
// `action`); the next `times` matching requests take it.
//
// Control: POST /__control/action-script {path, action?, times?, delay_ms?, status?, body?, hang?}
// or an array of them. `times` defaults to 1 (-1 for always). A script with
// only `delay_ms` delays the request and lets the handler answer it.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function addActionScripts(state, json) {
  state.actionScripts ??= [];
  const list = Array.isArray(json) ? json : [json];
  let added = 0;
  for (const script of list) {
    if (!script || typeof script.path !== "string") continue;
    state.actionScripts.push({ times: 1, ...script });
    added += 1;
  }
  return { ok: true, added, scripts: state.actionScripts.length };
}

function requestAction(url, json) {
  if (json && typeof json.action === "string") return json.action;
  return url.searchParams.get("action");
}

function takeScript(state, url, json) {
  const scripts = state.actionScripts ?? [];
  const action = requestAction(url, json);
  const index = scripts.findIndex((s) => s.path === url.pathname && (s.action === undefined || s.action === action));
  if (index < 0) return null;
  const script = scripts[index];
  if (script.times !== -1 && --script.times <= 0) scripts.splice(index, 1);
  return script;
}

// Answers true when the script has answered (or will never answer) the request.
export async function applyActionScript(state, url, json, send) {
  const script = takeScript(state, url, json);
  if (!script) return false;
  if (script.hang) return true;
  if (script.delay_ms) await sleep(script.delay_ms);
  if (script.status === undefined && script.body === undefined) return false;
  const status = script.status ?? 200;
  const fallback = status >= 400 ? { ok: false, error: `scripted ${status}` } : { ok: true };
  send(status, script.body === undefined ? fallback : script.body);
  return true;
}
