// What the user sees of a sign-in that came through a "tovarin:" link. Any
// web page can open such a link, and the service's connect page gives the
// link nothing that ties it to the sign-in this page started, so the user is
// the check: a link that would replace the signed-in account waits for their
// word, and after any sign-in through a link the account now signed in is
// shown for a few seconds, so a forged one does not go unnoticed.
//
// Account names are service text: they reach the page as text nodes only.

export const SIGNED_IN_NOTICE_MS = 6000;

// box: the question's element, holding [data-account="current"],
// [data-account="next"] and the buttons [data-answer="keep"] and
// [data-answer="switch"].
export function makeAccountSwitchQuestion(box) {
  let settle = null;
  const answer = (agreed) => {
    const done = settle;
    settle = null;
    box.hidden = true;
    done?.(agreed);
  };
  box.querySelector('[data-answer="keep"]').addEventListener("click", () => answer(false));
  box.querySelector('[data-answer="switch"]').addEventListener("click", () => answer(true));
  box.addEventListener("keydown", (event) => {
    if (event.key === "Escape") answer(false);
  });
  return {
    // Resolves true only when the user chooses to switch. A newer question,
    // or dismiss(), answers an open one "keep".
    ask({ current, next }) {
      answer(false);
      box.querySelector('[data-account="current"]').textContent = current;
      box.querySelector('[data-account="next"]').textContent = next;
      box.hidden = false;
      box.querySelector('[data-answer="keep"]').focus();
      return new Promise((resolve) => {
        settle = resolve;
      });
    },
    dismiss: () => answer(false),
    isOpen: () => settle !== null,
  };
}

// notice: the element that says who is signed in. It goes after a few
// seconds, or at once with the account (hide()).
export function makeSignedInNotice(notice) {
  let timer = null;
  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    notice.hidden = true;
  };
  return {
    show(account) {
      if (timer !== null) clearTimeout(timer);
      notice.textContent = `Signed in as ${account}`;
      notice.hidden = false;
      timer = setTimeout(hide, SIGNED_IN_NOTICE_MS);
    },
    hide,
  };
}

// The name a person knows their account by: its e-mail address, else its
// phone number, else its id.
export function accountName(user) {
  for (const value of [user?.email, user?.phone, user?.id]) {
    if (typeof value === "string" && value.trim() !== "") return value.trim();
  }
  return "";
}
