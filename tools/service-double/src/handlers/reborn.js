// Data-broker removals (Zidade).
//
//   reborn.brokers         {brokers: [Broker]}: the people-search sites the service knows.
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
import { isDemo, userArea } from './per_user.js';
import { addWatchEvent } from './watch.js';

const DAY_MS = 24 * 3600 * 1000;
const REMOVAL_LIMIT = 100;
const id = (n) => `5eed000b-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

export const BROKERS = Object.freeze([
    {
        id: 'peoplefinder',
        name: 'PeopleFinder Example',
        domain: 'peoplefinder.example',
        optOutUrl: 'https://peoplefinder.example/opt-out',
        optOutMethod: 'web_form',
        jurisdictions: ['US'],
        recheckDays: 30,
        instructions: 'Search for your listing, open it, and use “Remove this record”. Confirm the link they email you.',
    },
    {
        id: 'addressbook',
        name: 'Addressbook Online',
        domain: 'addressbook.example',
        optOutUrl: 'https://addressbook.example/privacy',
        optOutMethod: 'email',
        jurisdictions: ['GLOBAL', 'EU'],
        recheckDays: 60,
        instructions: 'Email their privacy team with the address of your listing and ask for erasure.',
    },
    {
        id: 'telefonbuch',
        name: 'Telefonregister Beispiel',
        domain: 'telefonregister.example',
        optOutUrl: 'https://telefonregister.example/eintrag-loeschen',
        optOutMethod: 'account_required',
        jurisdictions: ['DE', 'AT'],
        recheckDays: 90,
        instructions: 'Sign in with the phone number of the entry; a code by text message confirms the removal.',
    },
    {
        id: 'backgroundcheck',
        name: 'BackgroundCheck Example',
        domain: 'backgroundcheck.example',
        optOutUrl: 'https://backgroundcheck.example/optout',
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

// [n, broker, label, status, days since created, submitted, removed, recurrences, next check in days]
const REMOVALS = [
    [1, 'peoplefinder', 'Mira Kade, Leipzig', 'confirmed_removed', 70, 68, 40, 0, 20],
    [2, 'addressbook', 'Mira Kade, phone listing', 'reappeared', 55, 54, 30, 1, null],
    [3, null, 'Old forum profile with my address', 'submitted', 9, 8, null, 0, 6],
    [4, 'telefonbuch', 'Entry with my old phone number', 'confirmed_removed', 120, 118, 95, 0, -2],
    [5, 'backgroundcheck', 'Report under my maiden name', 'queued', 2, null, null, 0, null],
];

const removalsOf = (store, user) =>
    userArea(store, user, 'removals', (u) => {
        if (!isDemo(u)) return [];
        const now = store.now();
        const at = (days) => (days === null ? null : isoTime(now - days * DAY_MS));
        return REMOVALS.map(([n, broker, label, status, created, submitted, removed, recurrences, next]) => ({
            id: id(n),
            broker: broker === null ? null : brokerRef(broker),
            label,
            status,
            submittedAt: at(submitted),
            removedAt: at(removed),
            lastCheckedAt: status === 'confirmed_removed' ? at(removed) : null,
            nextCheckAt: next === null ? null : isoTime(now + next * DAY_MS),
            recurrenceCount: recurrences,
            createdAt: at(created),
        }));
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
        const recheckDays = BROKERS.find((b) => b.id === removal.broker?.id)?.recheckDays ?? 30;
        if (status === 'submitted') {
            removal.submittedAt = isoTime(now);
            removal.nextCheckAt = isoTime(now + 14 * DAY_MS);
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
