// Data-broker removals (Zidade).
//
//   reborn.brokers         {brokers: [Broker]}: the people-search sites the service knows. Their
//                          domains are registrable ones, as the program's mail check compares
//                          them with a sender's registrable domain.
//   reborn.removals.list   {removals: [Removal] (newest first), stats: {active (queued or
//                          submitted), removed, reappeared, dueForRecheck (nextCheckAt passed)}}
//   reborn.removals.create {brokerId (null for somewhere else), label (trimmed 1..160)} -> 201
//                          Removal, queued. 404 NOT_FOUND for an unknown broker; 409
//                          LIMIT_REACHED with 100 removals; 400 VALIDATION_FAILED.
//   reborn.removals.update {status: submitted | confirmed_removed | reappeared | failed} ->
//                          Removal. submitted: submittedAt now, next check in 14 days;
//                          confirmed_removed: removedAt and lastCheckedAt now, next check after the
//                          broker's recheckDays (30 without a broker); reappeared: the count goes
//                          up, next check cleared, and a Watch event tells of it; failed: next
//                          check cleared. 404 NOT_FOUND.
//   reborn.removals.delete 204; 404 NOT_FOUND.
// The demo account has a removal to do, a submitted one, a removed one due for a check, a removed
// one and one listed again.
import { randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { PERSON } from './demo_person.js';
import { isDemo, userArea } from './per_user.js';
import { addWatchEvent } from './watch.js';

const DAY_MS = 24 * 3600 * 1000;
const REMOVAL_LIMIT = 100;
const id = (n) => `5eed000b-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

export const BROKERS = Object.freeze([
    {
        id: 'peoplefinder',
        name: 'PeopleFinder Example',
        domain: 'peoplefinder-example.com',
        optOutUrl: 'https://peoplefinder-example.com/opt-out',
        optOutMethod: 'web_form',
        jurisdictions: ['US'],
        recheckDays: 30,
        instructions: 'Search for your listing, open it, and use “Remove this record”. Confirm the link they email you.',
    },
    {
        id: 'addressbook',
        name: 'Addressbook Online',
        domain: 'addressbook-example.com',
        optOutUrl: 'https://addressbook-example.com/privacy',
        optOutMethod: 'email',
        jurisdictions: ['GLOBAL', 'EU'],
        recheckDays: 60,
        instructions: 'Email their privacy team with the address of your listing and ask for erasure.',
    },
    {
        id: 'telefonbuch',
        name: 'Telefonregister Beispiel',
        domain: 'telefonregister-beispiel.de',
        optOutUrl: 'https://telefonregister-beispiel.de/eintrag-loeschen',
        optOutMethod: 'account_required',
        jurisdictions: ['DE', 'AT'],
        recheckDays: 90,
        instructions: 'Sign in with the phone number of the entry; a code by text message confirms the removal.',
    },
    {
        id: 'backgroundcheck',
        name: 'BackgroundCheck Example',
        domain: 'backgroundcheck-example.com',
        optOutUrl: 'https://backgroundcheck-example.com/optout',
        optOutMethod: 'postal',
        jurisdictions: ['US', 'CA'],
        recheckDays: 45,
        instructions: 'Send the printed opt-out form with a copy of an ID; black out everything but name and address.',
    },
]);

const brokerRef = (brokerId) => {
    const broker = BROKERS.find((b) => b.id === brokerId);
    return broker ? { id: broker.id, name: broker.name, domain: broker.domain, optOutUrl: broker.optOutUrl } : null;
};

// The demo's removals, in days before the seed's moment: one to do, one submitted, two removed
// (one whose re-check has come, one whose has not) and one that came back. A removed listing's next
// check is its broker's re-check period after the removal, and a submitted one's 14 days after
// submitting, as the update route sets them; the listing that came back was found again at the
// check its removal was due for. Labels name the person of demo_person.js.
export const REMOVALS = Object.freeze([
    { n: 1, broker: 'peoplefinder', label: `${PERSON.name}, ${PERSON.city}`, status: 'confirmed_removed', created: 27, submitted: 26, removed: 16 },
    { n: 2, broker: 'addressbook', label: `${PERSON.name}, phone listing`, status: 'reappeared', created: 110, submitted: 108, removed: 95, recurrences: 1 },
    { n: 3, broker: null, label: 'Old forum profile with my address', status: 'submitted', created: 9, submitted: 8, removed: null },
    { n: 4, broker: 'telefonbuch', label: 'Entry with my old phone number', status: 'confirmed_removed', created: 100, submitted: 98, removed: 92 },
    { n: 5, broker: 'backgroundcheck', label: 'Report with my name and work address', status: 'queued', created: 2, submitted: null, removed: null },
].map((row) => Object.freeze({ recurrences: 0, ...row })));

const SUBMITTED_CHECK_DAYS = 14;
export const recheckDaysOf = (brokerId) => BROKERS.find((b) => b.id === brokerId)?.recheckDays ?? 30;

// When the listing was (or is next) looked at, in days before the seed's moment (negative: after).
function checkDays(row) {
    if (row.status === 'submitted') return row.submitted - SUBMITTED_CHECK_DAYS;
    if (row.status === 'confirmed_removed' || row.status === 'reappeared') return row.removed - recheckDaysOf(row.broker);
    return null;
}

// The day a listing that came back was found again (it is checked once, at its re-check).
export function foundAgainDays(row) {
    return row.status === 'reappeared' ? checkDays(row) : null;
}

// Watch's reminders of the demo's checks that have come due, each when it came due: the removed
// listing whose re-check is due now, and the one that came back, found again at its re-check.
export function demoRecheckAlerts(now) {
    return REMOVALS.filter((row) => checkDays(row) !== null && checkDays(row) >= 0).map((row) => ({
        kind: 'removal_recheck_due',
        severity: 'attention',
        title: 'Time to check a removal again',
        detail: `Check whether “${row.label}” is still gone from ${BROKERS.find((b) => b.id === row.broker)?.name ?? 'the site'}.`,
        at: now - checkDays(row) * DAY_MS,
    }));
}

const removalsOf = (store, user) =>
    userArea(store, user, 'removals', (u) => {
        if (!isDemo(u)) return [];
        const now = store.seededAt;
        const at = (days) => (days === null ? null : isoTime(now - days * DAY_MS));
        return REMOVALS.map((row) => {
            const check = checkDays(row);
            const lastChecked = row.status === 'reappeared' ? check : row.status === 'confirmed_removed' ? row.removed : null;
            return {
                id: id(row.n),
                broker: row.broker === null ? null : brokerRef(row.broker),
                label: row.label,
                status: row.status,
                submittedAt: at(row.submitted),
                removedAt: at(row.removed),
                lastCheckedAt: at(lastChecked),
                nextCheckAt: row.status === 'reappeared' ? null : at(check),
                recurrenceCount: row.recurrences,
                createdAt: at(row.created),
            };
        });
    });

export const handlers = {
    'reborn.brokers': () => ({ brokers: BROKERS.map((b) => structuredClone(b)) }),

    'reborn.removals.list': ({ store, user }) => {
        const removals = removalsOf(store, user);
        const count = (...statuses) => removals.filter((r) => statuses.includes(r.status)).length;
        return {
            removals: [...removals].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt)).map((r) => structuredClone(r)),
            stats: {
                active: count('queued', 'submitted'),
                removed: count('confirmed_removed'),
                reappeared: count('reappeared'),
                dueForRecheck: removals.filter((r) => r.nextCheckAt !== null && Date.parse(r.nextCheckAt) <= store.now()).length,
            },
        };
    },

    'reborn.removals.create': ({ body, store, user }) => {
        const issues = [];
        const ok = body !== null && typeof body === 'object' && !Array.isArray(body);
        if (!ok) throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
        const brokerId = body.brokerId ?? null;
        if (brokerId !== null && (typeof brokerId !== 'string' || brokerId.length < 1 || brokerId.length > 64)) {
            issues.push({ path: 'brokerId', code: 'invalid' });
        }
        const label = typeof body.label === 'string' ? body.label.trim() : undefined;
        if (body.label === undefined) issues.push({ path: 'label', code: 'required' });
        else if (label === undefined) issues.push({ path: 'label', code: 'invalid_type' });
        else if (label.length < 1) issues.push({ path: 'label', code: 'too_short' });
        else if (label.length > 160) issues.push({ path: 'label', code: 'too_long' });
        if (issues.length > 0) throw validationFailed(issues);
        const broker = brokerId === null ? null : brokerRef(brokerId);
        if (brokerId !== null && broker === null) throw problem('NOT_FOUND');
        const removals = removalsOf(store, user);
        if (removals.length >= REMOVAL_LIMIT) throw problem('LIMIT_REACHED');
        const removal = {
            id: randomUUID(),
            broker,
            label,
            status: 'queued',
            submittedAt: null,
            removedAt: null,
            lastCheckedAt: null,
            nextCheckAt: null,
            recurrenceCount: 0,
            createdAt: isoTime(store.now()),
        };
        removals.push(removal);
        return structuredClone(removal);
    },

    'reborn.removals.update': ({ params, body, store, user }) => {
        const removal = removalsOf(store, user).find((r) => r.id === params.id);
        if (!removal) throw problem('NOT_FOUND');
        const status = body?.status;
        if (!['submitted', 'confirmed_removed', 'reappeared', 'failed'].includes(status)) {
            throw validationFailed([{ path: 'status', code: body?.status === undefined ? 'required' : 'invalid_enum' }]);
        }
        const now = store.now();
        const recheckDays = recheckDaysOf(removal.broker?.id);
        if (status === 'submitted') {
            removal.submittedAt = isoTime(now);
            removal.nextCheckAt = isoTime(now + SUBMITTED_CHECK_DAYS * DAY_MS);
        } else if (status === 'confirmed_removed') {
            removal.removedAt = isoTime(now);
            removal.lastCheckedAt = isoTime(now);
            removal.nextCheckAt = isoTime(now + recheckDays * DAY_MS);
        } else if (status === 'reappeared') {
            removal.recurrenceCount += 1;
            removal.lastCheckedAt = isoTime(now);
            removal.nextCheckAt = null;
            addWatchEvent(store, user, {
                kind: 'reappearance',
                severity: 'exposed',
                title: 'A removed listing came back',
                detail: `“${removal.label}” is listed again${removal.broker ? ` on ${removal.broker.name}` : ''}.`,
                estimatedImpact: 4,
            });
        } else {
            removal.nextCheckAt = null;
        }
        removal.status = status;
        return structuredClone(removal);
    },

    'reborn.removals.delete': ({ params, store, user }) => {
        const removals = removalsOf(store, user);
        const index = removals.findIndex((r) => r.id === params.id);
        if (index < 0) throw problem('NOT_FOUND');
        removals.splice(index, 1);
    },
};
