// Watch routes: the watch settings and the alert events behind the desktop notifications.
//   watch.settings.get  WatchSettings
//   watch.events.list   query limit (integer text 1..200, default 50) -> {events (newest first,
//                       at most limit), unread (all unread events)}; a bad limit is 400
//                       VALIDATION_FAILED with the issue {path: "limit", code: "invalid"}
import { validationFailed } from '../problem.js';
import { isDemo, userArea } from './per_user.js';

const DEMO_EVENTS = Object.freeze([
    {
        id: '7a1e4c2b-9d3f-4e5a-8b6c-1d2e3f4a5b6c',
        kind: 'breach_alert',
        severity: 'exposed',
        title: 'Your address appeared in a new breach',
        detail: 'A shop you used lost customer records, including e-mail addresses.',
        estimatedImpact: 6,
        discoveredAt: '2025-03-02T08:15:00.000Z',
        read: false,
        letter: { company: 'Example Shop', reference: 'EX-2025-03', leakedTo: 'a public forum' },
    },
    {
        // Sent without `letter`, as the service does when there is none.
        id: '8b2f5d3c-0e4a-4f6b-9c7d-2e3f4a5b6c7d',
        kind: 'new_account',
        severity: 'attention',
        title: 'A new account is linked to your username',
        detail: 'The last scan found a profile that uses one of your usernames.',
        estimatedImpact: 3,
        discoveredAt: '2025-03-01T09:02:41.000Z',
        read: false,
    },
    {
        id: '9c3a6e4d-1f5b-4a7c-8d8e-3f4a5b6c7d8e',
        kind: 'score_change',
        severity: 'info',
        title: 'Your score changed',
        detail: 'Your linkability score went from 66 to 62.',
        estimatedImpact: null,
        discoveredAt: '2025-02-20T12:00:00.000Z',
        read: true,
        letter: null,
    },
]);

const watchOf = (store, user) =>
    userArea(store, user, 'watch', (u) => ({
        settings: isDemo(u)
            ? {
                  enabled: true,
                  intervalHours: 24,
                  minIntervalHours: 1,
                  nextRunAt: '2025-03-03T09:00:00.000Z',
                  lastRunAt: '2025-03-02T09:00:00.000Z',
                  boosted: false,
              }
            : { enabled: false, intervalHours: 24, minIntervalHours: 1, nextRunAt: null, lastRunAt: null, boosted: false },
        events: isDemo(u) ? DEMO_EVENTS.map((e) => structuredClone(e)) : [],
    }));

function readLimit(query) {
    const text = query?.limit;
    if (text === undefined) return 50;
    if (typeof text !== 'string' || !/^\d{1,3}$/.test(text)) throw validationFailed([{ path: 'limit', code: 'invalid' }]);
    const limit = Number(text);
    if (limit < 1 || limit > 200) throw validationFailed([{ path: 'limit', code: 'invalid' }]);
    return limit;
}

export const handlers = {
    'watch.settings.get': ({ store, user }) => ({ ...watchOf(store, user).settings }),

    'watch.events.list': ({ store, user, query }) => {
        const limit = readLimit(query);
        const { events } = watchOf(store, user);
        const newestFirst = [...events].sort((a, b) => Date.parse(b.discoveredAt) - Date.parse(a.discoveredAt));
        return {
            events: newestFirst.slice(0, limit).map((e) => structuredClone(e)),
            unread: events.filter((e) => !e.read).length,
        };
    },
};
