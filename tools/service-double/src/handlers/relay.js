// Relay routes.
//   relay.peers.list       {peers: [RelayPeer], limit}; the demo account has one peer.
//   routes.profiles.list   {profiles: [RouteProfile] (the six, in their fixed order), customizable};
//                          the demo account has customised "public_wifi".
import { isDemo, userArea } from './per_user.js';

const DEMO_PEER = Object.freeze({
    id: '4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a',
    serverId: '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d',
    label: 'Laptop',
    ipv4: '10.64.0.2',
    profile: 'standard',
    createdAt: '2025-02-10T18:30:00.000Z',
});

const PEER_LIMIT = 5;

const relayOf = (store, user) =>
    userArea(store, user, 'relay', (u) => ({ peers: isDemo(u) ? [{ ...DEMO_PEER }] : [] }));

// [key, name, description, dns, tunnel, ipv6, kill switch, keepalive]
const PROFILES = [
    ['standard', 'Standard', 'Filtered DNS and the whole connection through the relay.', 'filtered', 'full', 'block', false, 25],
    ['public_wifi', 'Public Wi-Fi', 'Everything through the relay, and nothing leaves when it drops.', 'filtered', 'full', 'block', true, 25],
    ['creator', 'Creator', 'Uploads and streams go direct; browsing goes through the relay.', 'filtered', 'split', 'allow', false, 25],
    ['low_latency', 'Low latency', 'Games and calls go direct for the shortest path.', 'plain', 'split', 'allow', false, 0],
    ['private_session', 'Private session', 'A fresh path for one sitting, with strict filtering.', 'filtered', 'full', 'block', true, 15],
    ['max_privacy', 'Maximum privacy', 'Strict filtering, no IPv6, and no traffic outside the relay.', 'filtered', 'full', 'block', true, 10],
];

const profilesOf = (store, user) =>
    userArea(store, user, 'route-profiles', (u) =>
        PROFILES.map(([key, name, description, dns, tunnel, ipv6, killSwitch, keepalive]) => ({
            key,
            name,
            description,
            settings: { dns, tunnel, ipv6, killSwitch, keepalive: isDemo(u) && key === 'public_wifi' ? 15 : keepalive },
            customized: isDemo(u) && key === 'public_wifi',
        })),
    );

export const handlers = {
    'routes.profiles.list': ({ store, user }) => ({
        profiles: profilesOf(store, user).map((p) => structuredClone(p)),
        customizable: true,
    }),

    'relay.peers.list': ({ store, user }) => ({
        peers: relayOf(store, user).peers.map((p) => ({ ...p })),
        limit: PEER_LIMIT,
    }),
};
