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
import { demoFoundAccounts, startScan, stateOf } from './graph.js';
import { demoCanaryAlerts } from './canary.js';
import { demoMailAlerts } from './connections_demo.js';
import { demoLookAlikeAlerts } from './mirror.js';
import { isDemo, userArea } from './per_user.js';
import { demoBreachAlerts } from './radar.js';
import { BROKERS, REMOVALS, demoRecheckAlerts, foundAgainDays } from './reborn.js';

const iso = (ms) => new Date(ms).toISOString();

const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;
const WEEK_HOURS = 168;
// The demo's person last read Watch this long before the seed's moment: what came later is unread.
const LAST_READ_DAYS = 4;

// The demo's feed: the news the other pages show, each as the alert the service sent when it
// happened. The accounts the scans found (the overview's finds), the score each scan moved,
// Mirror's look-alikes, the mail from someone else to a Zedove address and the openings of links
// and files (Zedove's alerts), the open security emails of the mail finder, the breaches Vori
// Vuruv lists, Zidade's re-checks that came due and the listing that came back. Everything is
// read from the seed of each area, as it stands at the seed's moment, not from what has been done
// since: a scan or a check after that adds its own alert.
function demoEvents(store, user) {
    const now = store.seededAt;
    const alerts = [
        ...demoFoundAccounts(now).map(({ label, at }) => ({
            kind: 'new_account',
            severity: 'attention',
            title: 'A new account is linked to your username',
            detail: `A scan found ${label}, a profile that uses one of your usernames.`,
            estimatedImpact: 3,
            at,
        })),
        ...demoLookAlikeAlerts(now),
        ...demoCanaryAlerts(now),
        ...demoMailAlerts(now),
        ...demoBreachAlerts(now).map((alert) => ({ estimatedImpact: alert.severity === 'exposed' ? 6 : 2, ...alert })),
        ...demoRecheckAlerts(now),
    ];
    for (const row of REMOVALS) {
        const days = foundAgainDays(row);
        if (days === null) continue;
        alerts.push({
            kind: 'reappearance',
            severity: 'exposed',
            title: 'A removed listing came back',
            detail: `“${row.label}” is listed again on ${BROKERS.find((b) => b.id === row.broker).name}.`,
            estimatedImpact: 4,
            at: now - days * DAY_MS,
        });
    }
    // Each seeded scan that moved the score; the scans of the seed are those finished by its moment.
    const snapshots = stateOf(store, user.id).snapshots.filter((snapshot) => snapshot.createdAt <= now);
    for (const [i, snapshot] of snapshots.entries()) {
        const before = snapshots[i - 1]?.lensScores[SCAN_LENS];
        const after = snapshot.lensScores[SCAN_LENS];
        if (before === undefined || before === after) continue;
        alerts.push({
            kind: 'score_change',
            severity: 'info',
            title: 'Your score changed',
            detail: `Your linkability score went from ${before} to ${after}.`,
            at: snapshot.createdAt,
        });
    }
    // Sent without `letter` when there is none, as the service does.
    return alerts.map(({ at, letter, estimatedImpact = null, ...alert }, n) => ({
        id: `5eed000e-0000-4000-8000-${(n + 1).toString(16).padStart(12, '0')}`,
        ...alert,
        estimatedImpact,
        discoveredAt: iso(at),
        read: at < now - LAST_READ_DAYS * DAY_MS,
        ...(letter === undefined ? {} : { letter }),
    }));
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
