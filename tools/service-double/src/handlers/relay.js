// Relay routes.
//   relay.peers.list  {peers: [RelayPeer], limit}; the demo account has one peer.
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

export const handlers = {
    'relay.peers.list': ({ store, user }) => ({
        peers: relayOf(store, user).peers.map((p) => ({ ...p })),
        limit: PEER_LIMIT,
    }),
};
