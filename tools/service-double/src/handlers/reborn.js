// Data-broker removals, as far as the data export reads them.
//
//   reborn.removals.list  {removals: [Removal] (newest first), stats: {active, removed,
//                         reappeared, dueForRecheck}}
// The demo account has three removals: one confirmed, one submitted, one listed again.
import { isoTime } from '../state.js';
import { isDemo, userArea } from './per_user.js';

const DAY_MS = 24 * 3600 * 1000;
const id = (n) => `5eed000b-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

const BROKERS = {
    peoplefinder: { id: 'peoplefinder', name: 'PeopleFinder Example', domain: 'peoplefinder.example', optOutUrl: 'https://peoplefinder.example/opt-out' },
    addressbook: { id: 'addressbook', name: 'Addressbook Online', domain: 'addressbook.example', optOutUrl: 'https://addressbook.example/privacy' },
};

// [n, broker, label, status, days since created, submitted, removed, reappeared count]
const REMOVALS = [
    [1, 'peoplefinder', 'Mira Kade, Leipzig', 'confirmed_removed', 70, 68, 40, 0],
    [2, 'addressbook', 'Mira Kade, phone listing', 'reappeared', 55, 54, 30, 1],
    [3, null, 'Old forum profile with my address', 'submitted', 9, 8, null, 0],
];

const removalsOf = (store, user) =>
    userArea(store, user, 'removals', (u) => {
        if (!isDemo(u)) return [];
        const now = store.now();
        const at = (days) => (days === null ? null : isoTime(now - days * DAY_MS));
        return REMOVALS.map(([n, broker, label, status, created, submitted, removed, recurrences]) => ({
            id: id(n),
            broker: broker === null ? null : { ...BROKERS[broker] },
            label,
            status,
            submittedAt: at(submitted),
            removedAt: at(removed),
            lastCheckedAt: at(status === 'submitted' ? null : 3),
            nextCheckAt: status === 'submitted' ? null : isoTime(now + 27 * DAY_MS),
            recurrenceCount: recurrences,
            createdAt: at(created),
        }));
    });

export const handlers = {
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
};
