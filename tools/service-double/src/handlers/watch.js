// Watch routes: the watch settings and the alert events behind the desktop notifications.
//   watch.settings.get  WatchSettings; while Lock boosts monitoring: enabled, hourly, boosted
//   watch.settings.update {enabled?, intervalHours? (minIntervalHours..720)} (at least one) ->
//                       WatchSettings; 400 VALIDATION_FAILED
//   watch.run           202 Scan (a manual scan, as scans.start)
//   watch.events.read   {ids?} (none: every event) -> 204
//   watch.events.list   query limit (integer text 1..200, default 50) -> {events (newest first,
//                       at most limit), unread (all unread events)}; a bad limit is 400
//                       VALIDATION_FAILED with the issue {path: "limit", code: "invalid"}
import { randomUUID } from 'node:crypto';
import { validationFailed } from '../problem.js';
import { SCAN_LENS } from '../model.js';
import { startScan, stateOf } from './graph.js';
import { DEMO_ALIASES } from './canary.js';
import { isDemo, userArea } from './per_user.js';
import { catalogue } from './radar.js';
import { BROKERS, REMOVALS, foundAgainDays } from './reborn.js';

const iso = (ms) => new Date(ms).toISOString();

const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;
const WEEK_HOURS = 168;

// The demo's feed, from its own data: the breach Vori Vuruv lists as new (Example Shop, added to
// the catalogue at its last update, the day before the seed's moment; its letter asks the shop
// about the Zedove address it was given), the account a scan found lately, the listing that came
// back when Zidade's re-check found it again, and the change of score between the graph's last two
// snapshots (left out when there is none).
function demoEvents(store, user) {
    const now = store.seededAt;
    const state = stateOf(store, user.id);
    const snapshots = state.snapshots;
    const lastScan = snapshots.length > 0 ? snapshots[snapshots.length - 1].createdAt : null;
    const breach = catalogue(now).find((b) => b.addedAt !== null && Date.parse(b.addedAt) > now - 7 * DAY_MS);
    const given = DEMO_ALIASES.find((a) => a.serviceDomain === breach.domain);
    const events = [
        {
            id: '7a1e4c2b-9d3f-4e5a-8b6c-1d2e3f4a5b6c',
            kind: 'breach_alert',
            severity: 'exposed',
            title: 'Your address appeared in a new breach',
            detail: `${breach.title} lost customer records, including e-mail addresses.`,
            estimatedImpact: 6,
            discoveredAt: iso(Date.parse(breach.addedAt) + HOUR_MS),
            read: false,
            letter: { company: breach.title, reference: given.address, leakedTo: 'a public forum' },
        },
    ];
    // The newest account the scans found that shares a username: the overview lists it as found
    // at the same moment.
    const usernames = new Set(state.nodes.filter((n) => n.kind === 'username').map((n) => n.id));
    const sharing = (node) =>
        state.edges.some((e) => ['same_username', 'similar_username', 'belongs_to'].includes(e.relation) &&
            ((e.from === node.id && usernames.has(e.to)) || (e.to === node.id && usernames.has(e.from))));
    const found = state.nodes
        .filter((n) => n.kind === 'account' && n.verification === 'discovered' && sharing(n))
        .sort((a, b) => Date.parse(b.firstSeenAt) - Date.parse(a.firstSeenAt))[0];
    if (found !== undefined) {
        events.push({
            // Sent without `letter`, as the service does when there is none.
            id: '8b2f5d3c-0e4a-4f6b-9c7d-2e3f4a5b6c7d',
            kind: 'new_account',
            severity: 'attention',
            title: 'A new account is linked to your username',
            detail: `A scan found ${found.label}, a profile that uses one of your usernames.`,
            estimatedImpact: 3,
            discoveredAt: found.firstSeenAt,
            read: false,
        });
    }
    for (const row of REMOVALS) {
        const days = foundAgainDays(row);
        if (days === null) continue;
        events.push({
            id: `9d4b7f5e-2a6c-4b8d-9e9f-${row.n.toString(16).padStart(12, '0')}`,
            kind: 'reappearance',
            severity: 'exposed',
            title: 'A removed listing came back',
            detail: `“${row.label}” is listed again on ${BROKERS.find((b) => b.id === row.broker).name}.`,
            estimatedImpact: 4,
            discoveredAt: iso(now - days * DAY_MS),
            read: true,
            letter: null,
        });
    }
    const [before, after] = snapshots.slice(-2).map((snapshot) => snapshot.lensScores[SCAN_LENS]);
    if (snapshots.length >= 2 && before !== after) {
        events.push({
            id: '9c3a6e4d-1f5b-4a7c-8d8e-3f4a5b6c7d8e',
            kind: 'score_change',
            severity: 'info',
            title: 'Your score changed',
            detail: `Your linkability score went from ${before} to ${after}.`,
            estimatedImpact: null,
            discoveredAt: iso(lastScan),
            read: true,
            letter: null,
        });
    }
    return events;
}

// The demo's schedule: weekly, the last run being the graph's last scheduled scan and the next one
// a week after it.
function demoSettings(store, user) {
    const scheduled = stateOf(store, user.id).scans.filter((scan) => scan.trigger === 'scheduled');
    const last = scheduled.length > 0 ? scheduled[scheduled.length - 1].createdAt : null;
    const next = (last ?? store.now()) + WEEK_HOURS * HOUR_MS;
    return {
        enabled: true,
        intervalHours: WEEK_HOURS,
        minIntervalHours: 1,
        nextRunAt: iso(next),
        lastRunAt: last === null ? null : iso(last),
        boosted: false,
    };
}

const watchOf = (store, user) =>
    userArea(store, user, 'watch', (u) => ({
        settings: isDemo(u)
            ? demoSettings(store, u)
            : { enabled: false, intervalHours: 24, minIntervalHours: 1, nextRunAt: null, lastRunAt: null, boosted: false },
        boostUntil: null, // Unix ms while Lock (or the control call) boosts monitoring
        events: isDemo(u) ? demoEvents(store, u) : [],
    }));


// The settings as the service reports them: a boost ends by itself when its time is up, and while
// it lasts monitoring runs hourly whatever the account chose.
function settingsView(store, watch) {
    const now = store.now();
    if (watch.boostUntil !== null && now >= watch.boostUntil) watch.boostUntil = null;
    const own = watch.settings;
    if (watch.boostUntil === null) {
        return { ...own, boosted: false };
    }
    return { ...own, enabled: true, intervalHours: 1, nextRunAt: iso(Math.min(now + HOUR_MS, watch.boostUntil)), boosted: true };
}

// Lock's boost: hourly scans until `untilMs` (null ends it).
export function boostWatch(store, user, untilMs) {
    watchOf(store, user).boostUntil = untilMs;
}

// A new unread event at the top of the feed (a Mirror check's find, for one).
export function addWatchEvent(store, user, event) {
    watchOf(store, user).events.push({
        id: randomUUID(),
        estimatedImpact: null,
        discoveredAt: iso(store.now()),
        read: false,
        letter: null,
        ...event,
    });
}

// Control call: the service's smallest interval for the account, and a boost of `hours` from now
// (0 ends it).
export function configureWatch(store, user, { minIntervalHours, boostHours }) {
    const watch = watchOf(store, user);
    if (minIntervalHours !== undefined) watch.settings.minIntervalHours = minIntervalHours;
    if (boostHours !== undefined) watch.boostUntil = boostHours === 0 ? null : store.now() + boostHours * HOUR_MS;
    return settingsView(store, watch);
}

function readLimit(query) {
    const text = query?.limit;
    if (text === undefined) return 50;
    if (typeof text !== 'string' || !/^\d{1,3}$/.test(text)) throw validationFailed([{ path: 'limit', code: 'invalid' }]);
    const limit = Number(text);
    if (limit < 1 || limit > 200) throw validationFailed([{ path: 'limit', code: 'invalid' }]);
    return limit;
}

export const handlers = {
    'watch.settings.get': ({ store, user }) => settingsView(store, watchOf(store, user)),

    'watch.settings.update': ({ store, user, body }) => {
        if (body === null || typeof body !== 'object' || Array.isArray(body)) {
            throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
        }
        const watch = watchOf(store, user);
        const issues = [];
        const { enabled, intervalHours } = body;
        if (enabled === undefined && intervalHours === undefined) issues.push({ path: 'body', code: 'required' });
        if (enabled !== undefined && typeof enabled !== 'boolean') issues.push({ path: 'enabled', code: 'invalid_type' });
        if (intervalHours !== undefined) {
            if (!Number.isInteger(intervalHours)) issues.push({ path: 'intervalHours', code: 'invalid_type' });
            else if (intervalHours < watch.settings.minIntervalHours || intervalHours > 720) {
                issues.push({ path: 'intervalHours', code: 'invalid' });
            }
        }
        if (issues.length > 0) throw validationFailed(issues);
        const own = watch.settings;
        if (enabled !== undefined) own.enabled = enabled;
        if (intervalHours !== undefined) own.intervalHours = intervalHours;
        own.nextRunAt = own.enabled ? iso(store.now() + own.intervalHours * HOUR_MS) : null;
        return settingsView(store, watch);
    },

    'watch.run': ({ store, user }) => startScan(store, user, 'manual'),

    'watch.events.read': ({ store, user, body }) => {
        const ids = body?.ids;
        if (ids !== undefined && (!Array.isArray(ids) || ids.length > 200 || ids.some((id) => typeof id !== 'string'))) {
            throw validationFailed([{ path: 'ids', code: 'invalid' }]);
        }
        for (const event of watchOf(store, user).events) {
            if (ids === undefined || ids.includes(event.id)) event.read = true;
        }
        return null;
    },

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
