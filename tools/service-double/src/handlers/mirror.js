// Look-alike accounts, as far as the data export reads them.
//
//   mirror.candidates.list  {candidates: [MirrorCandidate], lastCheckedAt}
// The demo account has one possible impersonation of its Reddit account.
import { isoTime } from '../state.js';
import { isDemo, userArea } from './per_user.js';

const DAY_MS = 24 * 3600 * 1000;

const mirrorOf = (store, user) =>
    userArea(store, user, 'mirror', (u) => {
        if (!isDemo(u)) return { candidates: [], lastCheckedAt: null };
        const now = store.now();
        return {
            lastCheckedAt: isoTime(now - 1 * DAY_MS),
            candidates: [
                {
                    id: '5eed000c-0000-4000-8000-000000000001',
                    provider: 'reddit',
                    handle: 'mirak_official',
                    profileUrl: 'https://www.reddit.com/user/mirak_official',
                    reportUrl: 'https://www.reddit.com/report',
                    signals: { handle: 0.86, avatar: 0.92, bio: 0.4 },
                    score: 0.81,
                    label: 'possible_impersonation',
                    status: 'open',
                    detectedAt: isoTime(now - 4 * DAY_MS),
                    forAccount: { id: '5eed0006-0000-4000-8000-000000000007', provider: 'reddit', handle: 'mirak' },
                },
            ],
        };
    });

export const handlers = {
    'mirror.candidates.list': ({ store, user }) => structuredClone(mirrorOf(store, user)),
};
