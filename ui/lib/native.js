// The program's script interface, injected into the page before any of its
// scripts run. Outside the program (the page opened in a plain browser) it is
// absent and the page runs without native calls or events.
//
// The interface the page relies on:
//   __TOVARIN__.core.invoke(command, args)   → Promise of the command's JSON answer;
//                                              rejects with the error text
//   __TOVARIN__.event.listen(name, handler)  → Promise of an unlisten function;
//                                              handler({ event, id, payload })
//   __TOVARIN__.window.getCurrentWindow()    → { startDragging(), startResizeDragging(direction) },
//                                              each a Promise that settles when the shell is done
export const shell = globalThis.__TOVARIN__ ?? null;
export const invoke =
  typeof shell?.core?.invoke === "function" ? (command, args) => shell.core.invoke(command, args ?? {}) : undefined;
export const evt = shell?.event ?? null;
export const currentWindow = () => shell?.window?.getCurrentWindow?.() ?? null;
