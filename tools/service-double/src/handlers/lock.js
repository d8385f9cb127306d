// Lock routes: the incident plan.
//   lock.active        {incident: Incident | null}
//   lock.start         201 Incident: eight pending steps, monitoring boosted to hourly for seven
//                      days and a fresh scan started (a scan that cannot start is skipped); 409
//                      CONFLICT while an incident is active
//   lock.steps.update  {status: pending | done | skipped} -> Incident; 404 NOT_FOUND (no such
//                      active incident)
//   lock.finish        {outcome: completed | cancelled} -> the ended Incident; the boost ends;
//                      404 NOT_FOUND
import { randomUUID } from 'node:crypto';
import { ProblemError, problem, validationFailed } from '../problem.js';
import { startScan } from './graph.js';
import { userArea } from './per_user.js';
import { boostWatch } from './watch.js';

const STEP_KEYS = [
    'review_exposure',
    'account_security',
    'active_sessions',
    'recovery_settings',
    'public_links',
    'removal_requests',
    'enhanced_monitoring',
    'relay_status',
];
const BOOST_MS = 7 * 24 * 3600 * 1000;

const lockOf = (store, user) => userArea(store, user, 'lock', () => ({ incidents: [] }));
const activeOf = (lock) => lock.incidents.find((i) => i.status === 'active') ?? null;
const view = (incident) => structuredClone(incident);

function activeById(store, user, id) {
    const incident = activeOf(lockOf(store, user));
    if (!incident || incident.id !== id) throw problem('NOT_FOUND');
    return incident;
}

function pickEnum(body, path, values) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    const value = body[path];
    if (!values.includes(value)) throw validationFailed([{ path, code: value === undefined ? 'required' : 'invalid_enum' }]);
    return value;
}

export const handlers = {
    'lock.active': ({ store, user }) => {
        const incident = activeOf(lockOf(store, user));
        return { incident: incident === null ? null : view(incident) };
    },

    'lock.start': ({ store, user }) => {
        const lock = lockOf(store, user);
        if (activeOf(lock) !== null) throw problem('CONFLICT');
        const now = store.now();
        const until = now + BOOST_MS;
        const incident = {
            id: randomUUID(),
            status: 'active',
            startedAt: new Date(now).toISOString(),
            completedAt: null,
            monitoringBoostUntil: new Date(until).toISOString(),
            steps: STEP_KEYS.map((key) => ({ key, status: 'pending', completedAt: null })),
        };
        lock.incidents.push(incident);
        boostWatch(store, user, until);
        try {
            startScan(store, user, 'lock');
        } catch (error) {
            // A scan already running, or no verified account: Lock starts all the same.
            if (!(error instanceof ProblemError)) throw error;
        }
        return view(incident);
    },

    'lock.steps.update': ({ store, user, params, body }) => {
        const incident = activeById(store, user, params.id);
        const step = incident.steps.find((s) => s.key === params.key);
        if (!step) throw problem('NOT_FOUND');
        step.status = pickEnum(body, 'status', ['pending', 'done', 'skipped']);
        step.completedAt = step.status === 'pending' ? null : new Date(store.now()).toISOString();
        return view(incident);
    },

    'lock.finish': ({ store, user, params, body }) => {
        const incident = activeById(store, user, params.id);
        incident.status = pickEnum(body, 'outcome', ['completed', 'cancelled']);
        incident.completedAt = new Date(store.now()).toISOString();
        incident.monitoringBoostUntil = null;
        boostWatch(store, user, null);
        return view(incident);
    },
};
