// Mirror routes: look-alike accounts of the account's verified handles.
//   mirror.candidates.list    {candidates: [MirrorCandidate], lastCheckedAt}; the demo account has
//                             an open, a reported and a dismissed one, each found by the check
//                             that ran with one of the demo's scans, the last of them its last check
//   mirror.check              {checked: 24, found: 1}: the first check of the demo account finds a
//                             new possible impersonation (and tells Watch); 403 SEED_NOT_VERIFIED
//                             without a verified account
//   mirror.candidates.update  {status} -> MirrorCandidate; 404 NOT_FOUND
import { problem, validationFailed } from '../problem.js';
import { DEMO_SCANS, demoScanFinishedAt, verifiedAccounts } from './graph.js';
import { isDemo, userArea } from './per_user.js';
import { addWatchEvent } from './watch.js';

const STATUSES = ['open', 'reported', 'dismissed', 'confirmed_by_user'];
const CHECKED = 24;

// [id, provider, handle, label, status, the demo scan whose check found it (null: now), signals,
// for account (provider, handle)]
const SEED = [
    ['6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', 'gitlab', 'mira_dev', 'high_similarity', 'open', 2, { username: 0.94, avatar: 0.88 }, ['github', 'mira-dev']],
    ['7b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e', 'reddit', 'mirak_official', 'possible_impersonation', 'reported', 1, { username: 0.86, avatar: 0.97, bio: 0.72 }, ['reddit', 'mirak']],
    ['8c3d4e5f-6a7b-4c8d-8e9f-1a2b3c4d5e6f', 'devto', 'mira-devs', 'review_recommended', 'dismissed', 0, { username: 0.9, displayName: 0.61 }, ['github', 'mira-dev']],
];
const FOUND = ['9d4e5f6a-7b8c-4d9e-9f0a-2b3c4d5e6f7a', 'github', 'mira-dev-hq', 'possible_impersonation', 'open', null, { username: 0.91, avatar: 0.99, bio: 0.81, displayName: 1 }, ['github', 'mira-dev']];

const PROFILE_URL = {
    github: (h) => `https://github.com/${h}`,
    gitlab: (h) => `https://gitlab.com/${h}`,
    reddit: (h) => `https://www.reddit.com/user/${h}`,
    devto: (h) => `https://dev.to/${h}`,
};
const REPORT_URL = {
    github: 'https://support.github.com/contact/report-abuse',
    gitlab: 'https://about.gitlab.com/handbook/support/workflows/reinstating-blocked-accounts/',
    reddit: 'https://www.reddit.com/report',
    devto: 'https://dev.to/report-abuse',
};

// Provider names as the Mirror page writes them.
const PROVIDER_NAMES = { github: 'GitHub', gitlab: 'GitLab', reddit: 'Reddit', devto: 'DEV' };

function candidate([id, provider, handle, label, status, scan, signals, [forProvider, forHandle]], accounts, now) {
    const account = accounts.find((a) => a.provider === forProvider && a.handle === forHandle);
    const score = Object.values(signals).reduce((a, b) => a + b, 0) / Object.keys(signals).length;
    return {
        id,
        provider,
        handle,
        profileUrl: PROFILE_URL[provider](handle),
        reportUrl: REPORT_URL[provider],
        signals: { ...signals },
        score: Math.round(score * 100) / 100,
        label,
        status,
        detectedAt: new Date(scan === null ? now : demoScanFinishedAt(now, scan)).toISOString(),
        forAccount: { id: account.id, provider: account.provider, handle: account.handle },
    };
}

const mirrorOf = (store, user) =>
    userArea(store, user, 'mirror', (u) => {
        const now = store.seededAt;
        if (!isDemo(u)) return { candidates: [], lastCheckedAt: null, checks: 0 };
        const accounts = verifiedAccounts(store, u);
        return {
            candidates: SEED.map((row) => candidate(row, accounts, now)),
            lastCheckedAt: new Date(demoScanFinishedAt(now, DEMO_SCANS.length - 1)).toISOString(),
            checks: 0,
        };
    });

const lookAlikeDetail = ([, provider, handle, , , , , [, forHandle]]) =>
    `${handle} on ${PROVIDER_NAMES[provider]} looks like your account ${forHandle}.`;
const LOOK_ALIKE_SEVERITY = { possible_impersonation: 'exposed', high_similarity: 'attention', review_recommended: 'info' };

// Watch's alerts of the demo's seeded look-alikes, each when the check that found it ran.
export function demoLookAlikeAlerts(now) {
    return SEED.map((row) => ({
        kind: 'impersonation_signal',
        severity: LOOK_ALIKE_SEVERITY[row[3]],
        title: 'An account may be imitating you',
        detail: lookAlikeDetail(row),
        at: demoScanFinishedAt(now, row[5]),
    }));
}

export const handlers = {
    'mirror.candidates.list': ({ store, user }) => {
        const mirror = mirrorOf(store, user);
        return { candidates: structuredClone(mirror.candidates), lastCheckedAt: mirror.lastCheckedAt };
    },

    'mirror.check': ({ store, user }) => {
        const accounts = verifiedAccounts(store, user);
        if (accounts.length === 0) throw problem('SEED_NOT_VERIFIED');
        const mirror = mirrorOf(store, user);
        const now = store.now();
        mirror.checks += 1;
        mirror.lastCheckedAt = new Date(now).toISOString();
        if (isDemo(user) && !mirror.candidates.some((c) => c.id === FOUND[0])) {
            const found = candidate(FOUND, accounts, now);
            mirror.candidates.unshift(found);
            addWatchEvent(store, user, {
                kind: 'impersonation_signal',
                severity: 'exposed',
                title: 'An account may be imitating you',
                detail: lookAlikeDetail(FOUND),
            });
        }
        return { checked: CHECKED, found: isDemo(user) ? 1 : 0 };
    },

    'mirror.candidates.update': ({ store, user, params, body }) => {
        const found = mirrorOf(store, user).candidates.find((c) => c.id === params.id);
        if (!found) throw problem('NOT_FOUND');
        if (body === null || typeof body !== 'object' || Array.isArray(body)) {
            throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
        }
        if (!STATUSES.includes(body.status)) {
            throw validationFailed([{ path: 'status', code: body.status === undefined ? 'required' : 'invalid_enum' }]);
        }
        found.status = body.status;
        return structuredClone(found);
    },
};
