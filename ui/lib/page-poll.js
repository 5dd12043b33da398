// The page's one 60 s poll. Features add their jobs; the signed-in entry
// starts it once per page life. Each job runs on its own (a slow meeting sync
// never holds up the chat's check), and a job that fails does not stop the others.
export const POLL_EVERY_MS = 60000;

export function createPagePoll({ every = POLL_EVERY_MS, setTimer = setInterval } = {}) {
  const jobs = [];
  let timer = null;

  function tick() {
    for (const job of jobs) {
      Promise.resolve()
        .then(job)
        .catch(() => {});
    }
  }

  return {
    add(job) {
      jobs.push(job);
    },
    // Answers false when the poll was already running.
    start() {
      if (timer !== null) return false;
      timer = setTimer(tick, every);
      return true;
    },
    tick,
  };
}

export const pagePoll = createPagePoll();
