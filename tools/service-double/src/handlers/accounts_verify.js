// Verified-account routes of the double that change the list: assigning a group, removing an
// account, and verifying a new one with a code in the profile's bio (accounts.list and
// accounts.providers are in graph.js, on the same per-account data).
//
//   accounts.update            VerifiedAccount; body {groupId: group id | null}; 404 NOT_FOUND for
//                              an unknown account or group; 400 VALIDATION_FAILED
//   accounts.remove            204; 404 NOT_FOUND
//   accounts.bio-code.start    201 {challengeId, code, profileUrl, expiresAt (30 min)}; body
//                              {provider: ProviderId, handle: trimmed 1..64}; 400
//                              VALIDATION_FAILED; 501 PROVIDER_NOT_CONFIGURED for a provider
//                              verified only in the browser
//   accounts.bio-code.check    VerifiedAccount (bio_code, no group) once the code is "on the
//                              profile" (the control call POST /__double/bio-code/place puts it
//                              there); 422 VERIFICATION_FAILED before; 404 NOT_FOUND for an
//                              unknown, used or expired challenge; 409 CONFLICT when the account
//                              already has that profile
import { randomBytes, randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { isUuid, providerList, stateOf } from './graph.js';

const CHALLENGE_MS = 30 * 60 * 1000;
const HANDLE_MAX = 64;

// Where each platform shows a profile.
const PROFILE_URLS = {
    github: (h) => `https://github.com/${h}`,
    gitlab: (h) => `https://gitlab.com/${h}`,
    reddit: (h) => `https://www.reddit.com/user/${h.replace(/^u\//, '')}`,
    devto: (h) => `https://dev.to/${h}`,
    hackernews: (h) => `https://news.ycombinator.com/user?id=${h}`,
    bluesky: (h) => `https://bsky.app/profile/${h}`,
    mastodon: (h) => {
        const [, user, host] = /^@?([^@]+)@(.+)$/.exec(h) ?? [null, h, 'mastodon.social'];
        return `https://${host}/@${user}`;
    },
    steam: (h) => `https://steamcommunity.com/id/${h}`,
};

function objectBody(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    return body;
}

function challengesOf(state) {
    state.bioChallenges ??= [];
    return state.bioChallenges;
}

function accountById(state, id) {
    const account = isUuid(id) ? state.accounts.find((a) => a.id === id) : undefined;
    if (!account) throw problem('NOT_FOUND');
    return account;
}

// Puts the code of a pending challenge on the profile, so that the next check finds it: the
// challenge with this id, or else the account's newest pending one. Answers the challenge id, or
// null when there is none.
export function placeBioCode(store, user, challengeId) {
    const pending = challengesOf(stateOf(store, user.id)).filter((c) => !c.used && c.expiresAt > store.now());
    const challenge = challengeId ? pending.find((c) => c.id === challengeId) : pending[pending.length - 1];
    if (!challenge) return null;
    challenge.placed = true;
    return challenge.id;
}

export const handlers = {
    'accounts.update': ({ params, body, store, user }) => {
        const state = stateOf(store, user.id);
        const account = accountById(state, params.id);
        const input = objectBody(body);
        const groupId = input.groupId;
        if (groupId === undefined) throw validationFailed([{ path: 'groupId', code: 'required' }]);
        if (groupId !== null && !isUuid(groupId)) throw validationFailed([{ path: 'groupId', code: 'invalid_format' }]);
        if (groupId !== null && !state.groups.some((g) => g.id === groupId)) throw problem('NOT_FOUND');
        account.groupId = groupId;
        return { ...account };
    },

    'accounts.remove': ({ params, store, user }) => {
        const state = stateOf(store, user.id);
        const account = accountById(state, params.id);
        state.accounts = state.accounts.filter((a) => a !== account);
    },

    'accounts.bio-code.start': ({ body, store, user }) => {
        const input = objectBody(body);
        const issues = [];
        const provider = providerList().find((p) => p.id === input.provider);
        if (input.provider === undefined) issues.push({ path: 'provider', code: 'required' });
        else if (!provider) issues.push({ path: 'provider', code: 'invalid_enum' });
        let handle;
        if (input.handle === undefined || input.handle === null) issues.push({ path: 'handle', code: 'required' });
        else if (typeof input.handle !== 'string') issues.push({ path: 'handle', code: 'invalid_type' });
        else {
            handle = input.handle.trim();
            if (handle.length < 1) issues.push({ path: 'handle', code: 'too_short' });
            else if ([...handle].length > HANDLE_MAX) issues.push({ path: 'handle', code: 'too_long' });
        }
        if (issues.length > 0) throw validationFailed(issues);
        if (!provider.verifyWith.includes('bio') || !PROFILE_URLS[provider.id]) throw problem('PROVIDER_NOT_CONFIGURED');
        const challenge = {
            id: randomUUID(),
            provider: provider.id,
            handle,
            code: `lumarth-${randomBytes(4).toString('hex')}`,
            profileUrl: PROFILE_URLS[provider.id](handle),
            expiresAt: store.now() + CHALLENGE_MS,
            placed: false,
            used: false,
        };
        challengesOf(stateOf(store, user.id)).push(challenge);
        return {
            challengeId: challenge.id,
            code: challenge.code,
            profileUrl: challenge.profileUrl,
            expiresAt: isoTime(challenge.expiresAt),
        };
    },

    'accounts.bio-code.check': ({ params, store, user }) => {
        const state = stateOf(store, user.id);
        const challenge = challengesOf(state).find((c) => c.id === params.id);
        if (!challenge || challenge.used || challenge.expiresAt <= store.now()) throw problem('NOT_FOUND');
        if (!challenge.placed) throw problem('VERIFICATION_FAILED');
        const same = (a) => a.provider === challenge.provider && a.handle.toLowerCase() === challenge.handle.toLowerCase();
        if (state.accounts.some(same)) throw problem('CONFLICT');
        challenge.used = true;
        const account = {
            id: randomUUID(),
            provider: challenge.provider,
            handle: challenge.handle,
            profileUrl: challenge.profileUrl,
            groupId: null,
            verifiedAt: isoTime(store.now()),
            verificationMethod: 'bio_code',
        };
        state.accounts.push(account);
        return { ...account };
    },
};
