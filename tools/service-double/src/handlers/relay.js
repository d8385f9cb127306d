// Relay routes: the relay servers, the account's WireGuard peers, the route profiles and the
// filtering DNS address.
//   relay.servers          {servers: [RelayServer]}: Amsterdam (offline) first, then Frankfurt
//                          (online); the control call below takes every server offline
//   relay.peers.list       {peers: [RelayPeer], limit}; the demo account has one peer
//   relay.peers.create     201 {peer, config}; 400 VALIDATION_FAILED (label 1..40 characters,
//                          clientPublicKey a WireGuard key, profile a route profile key), 404
//                          NOT_FOUND (server), 503 SERVICE_UNAVAILABLE (server offline), 409
//                          LIMIT_REACHED (5 peers), 409 CONFLICT (public key already in use).
//                          The config's keepalive is 25 s; its ranges and DNS follow the profile.
//   relay.peers.revoke     204; 404 NOT_FOUND
//   routes.profiles.list   {profiles: [RouteProfile] (six), customizable: true}
//   routes.profiles.update {settings: RouteSettings | null (back to the default)} -> RouteProfile
//   dns.get                DnsState; dns.create {profile?} -> a new address (the old one stops);
//   dns.update             {profile} -> DnsState, 404 NOT_FOUND without an address; dns.delete 204
import { randomBytes, randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isDemo, userArea } from './per_user.js';

const FRANKFURT = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const AMSTERDAM = '2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e';

const SERVERS = Object.freeze([
    { id: AMSTERDAM, region: 'North Holland', countryCode: 'NL', city: 'Amsterdam', online: false, load: 'medium' },
    { id: FRANKFURT, region: 'Hesse', countryCode: 'DE', city: 'Frankfurt', online: true, load: 'low' },
]);

// What the relay itself would tell the service about each server.
const SERVER_SIDE = Object.freeze({
    [FRANKFURT]: { publicKey: 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=', endpoint: 'fra.relay.lumarth.test:51820' },
    [AMSTERDAM]: { publicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: 'ams.relay.lumarth.test:51820' },
});

const DEMO_PEER = Object.freeze({
    id: '4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a',
    serverId: FRANKFURT,
    label: 'Laptop',
    ipv4: '10.64.0.2',
    profile: 'standard',
});
// The demo's laptop was connected this long before the double started.
const DEMO_PEER_DAYS = 60;

export const PEER_LIMIT = 5;
const KEEPALIVE = 25;
const WIREGUARD_KEY = /^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw480]=$/;
const RESOLVER = '10.64.0.1';
const PLAIN_DNS = ['9.9.9.9', '149.112.112.112'];
// The internet without the private ranges (10/8, 172.16/12, 192.168/16), plus the relay network.
const INTERNET_ONLY = [
    '0.0.0.0/5', '8.0.0.0/7', '11.0.0.0/8', '12.0.0.0/6', '16.0.0.0/4', '32.0.0.0/3', '64.0.0.0/2',
    '128.0.0.0/3', '160.0.0.0/5', '168.0.0.0/6', '172.0.0.0/12', '172.32.0.0/11', '172.64.0.0/10',
    '172.128.0.0/9', '173.0.0.0/8', '174.0.0.0/7', '176.0.0.0/4', '192.0.0.0/9', '192.128.0.0/11',
    '192.160.0.0/13', '192.169.0.0/16', '192.170.0.0/15', '192.172.0.0/14', '192.176.0.0/12',
    '192.192.0.0/10', '193.0.0.0/8', '194.0.0.0/7', '196.0.0.0/6', '200.0.0.0/5', '208.0.0.0/4',
    '10.64.0.0/16',
];

const ROUTE_PROFILES = Object.freeze([
    ['standard', 'Standard', 'Everyday browsing with malware blocking.', { dns: 'filtered', tunnel: 'full', ipv6: 'block', killSwitch: false, keepalive: 25 }],
    ['public_wifi', 'Public Wi-Fi', 'For cafés, hotels and airports: nothing leaves outside the tunnel.', { dns: 'filtered', tunnel: 'full', ipv6: 'block', killSwitch: true, keepalive: 25 }],
    ['creator', 'Creator', 'Uploads and streams through the relay; printers and the local network stay reachable.', { dns: 'plain', tunnel: 'split', ipv6: 'allow', killSwitch: false, keepalive: 25 }],
    ['low_latency', 'Low latency', 'Games and calls: fast DNS and the local network kept outside.', { dns: 'plain', tunnel: 'split', ipv6: 'allow', killSwitch: false, keepalive: 0 }],
    ['private_session', 'Private session', 'One sensitive task: everything through the relay, nothing outside.', { dns: 'filtered', tunnel: 'full', ipv6: 'block', killSwitch: true, keepalive: 15 }],
    ['max_privacy', 'Maximum privacy', 'All traffic, blocked IPv6, a kill switch and malware-blocking DNS.', { dns: 'filtered', tunnel: 'full', ipv6: 'block', killSwitch: true, keepalive: 25 }],
].map(([key, name, description, settings]) => Object.freeze({ key, name, description, settings: Object.freeze(settings) })));
const PROFILE_KEYS = ROUTE_PROFILES.map((p) => p.key);

// Servers are the service's, the same for every account; a reset brings them back online.
const serversOf = (store) => userArea(store, { id: '*' }, 'relayServers', () => SERVERS.map((s) => ({ ...s })));

const relayOf = (store, user) =>
    userArea(store, user, 'relay', (u) => ({
        peers: isDemo(u)
            ? [{ ...DEMO_PEER, createdAt: new Date(store.seededAt - DEMO_PEER_DAYS * 24 * 3600 * 1000).toISOString() }]
            : [],
        keys: new Set(),
        nextHost: 3,
        custom: new Map(), // profile key -> settings
        dns: { available: true, address: null, profile: 'standard' },
    }));

function profileView(relay, base) {
    const custom = relay.custom.get(base.key);
    return {
        key: base.key,
        name: base.name,
        description: base.description,
        settings: { ...(custom ?? base.settings) },
        customized: custom !== undefined,
    };
}

function requireObject(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    return body;
}

function readSettings(value) {
    if (value === null) return null;
    if (value === undefined) throw validationFailed([{ path: 'settings', code: 'required' }]);
    if (typeof value !== 'object' || Array.isArray(value)) throw validationFailed([{ path: 'settings', code: 'invalid_type' }]);
    const issues = [];
    const pick = (name, allowed) => {
        if (!allowed.includes(value[name])) issues.push({ path: `settings.${name}`, code: 'invalid_enum' });
    };
    pick('dns', ['filtered', 'plain']);
    pick('tunnel', ['full', 'split']);
    pick('ipv6', ['block', 'allow']);
    if (typeof value.killSwitch !== 'boolean') issues.push({ path: 'settings.killSwitch', code: 'invalid_type' });
    if (!Number.isInteger(value.keepalive) || value.keepalive < 0 || value.keepalive > 60) {
        issues.push({ path: 'settings.keepalive', code: 'invalid' });
    }
    if (issues.length > 0) throw validationFailed(issues);
    const { dns, tunnel, ipv6, killSwitch, keepalive } = value;
    return { dns, tunnel, ipv6, killSwitch, keepalive };
}

// The configuration of a new peer: its own address in the relay network, the resolver the
// profile asks for, the ranges the tunnel carries and the server as the peer.
function peerConfig(server, ipv4, settings) {
    const full = settings.tunnel === 'full';
    // Blocked IPv6 is carried into the tunnel, which gives it no way out.
    const allowedIps = full
        ? ['0.0.0.0/0', ...(settings.ipv6 === 'block' ? ['::/0'] : [])]
        : [...INTERNET_ONLY, ...(settings.ipv6 === 'block' ? ['2000::/3'] : [])];
    return {
        address: `${ipv4}/32`,
        dns: settings.dns === 'filtered' ? [RESOLVER] : [...PLAIN_DNS],
        peer: {
            publicKey: SERVER_SIDE[server.id].publicKey,
            endpoint: SERVER_SIDE[server.id].endpoint,
            allowedIps,
            persistentKeepalive: KEEPALIVE,
        },
        killSwitch: settings.killSwitch,
    };
}

const dnsAddress = () => `https://dns.lumarth.test/dq/${randomBytes(15).toString('base64url')}`;

export const handlers = {
    'relay.servers': ({ store }) => ({ servers: serversOf(store).map((s) => ({ ...s })) }),

    'relay.peers.list': ({ store, user }) => ({
        peers: relayOf(store, user).peers.map((p) => ({ ...p })),
        limit: PEER_LIMIT,
    }),

    'relay.peers.create': ({ store, user, body }) => {
        const input = requireObject(body);
        const issues = [];
        const label = typeof input.label === 'string' ? input.label.trim() : input.label;
        if (label === undefined || label === null) issues.push({ path: 'label', code: 'required' });
        else if (typeof label !== 'string') issues.push({ path: 'label', code: 'invalid_type' });
        else if (label.length < 1) issues.push({ path: 'label', code: 'too_short' });
        else if ([...label].length > 40) issues.push({ path: 'label', code: 'too_long' });
        if (typeof input.serverId !== 'string') issues.push({ path: 'serverId', code: input.serverId === undefined ? 'required' : 'invalid_type' });
        if (typeof input.clientPublicKey !== 'string') {
            issues.push({ path: 'clientPublicKey', code: input.clientPublicKey === undefined ? 'required' : 'invalid_type' });
        } else if (!WIREGUARD_KEY.test(input.clientPublicKey)) issues.push({ path: 'clientPublicKey', code: 'invalid_format' });
        if (!PROFILE_KEYS.includes(input.profile)) issues.push({ path: 'profile', code: input.profile === undefined ? 'required' : 'invalid_enum' });
        if (issues.length > 0) throw validationFailed(issues);

        const server = serversOf(store).find((s) => s.id === input.serverId);
        if (!server) throw problem('NOT_FOUND');
        if (!server.online) throw problem('SERVICE_UNAVAILABLE');
        const relay = relayOf(store, user);
        if (relay.peers.length >= PEER_LIMIT) throw problem('LIMIT_REACHED');
        if (relay.keys.has(input.clientPublicKey)) throw problem('CONFLICT');
        relay.keys.add(input.clientPublicKey);

        const used = new Set(relay.peers.map((p) => p.ipv4));
        let host = relay.nextHost;
        while (used.has(`10.64.0.${host}`)) host += 1;
        relay.nextHost = host + 1;
        const peer = {
            id: randomUUID(),
            serverId: server.id,
            label,
            ipv4: `10.64.0.${host}`,
            profile: input.profile,
            createdAt: new Date(store.now()).toISOString(),
        };
        relay.peers.push(peer);
        const base = ROUTE_PROFILES.find((p) => p.key === input.profile);
        return { peer: { ...peer }, config: peerConfig(server, peer.ipv4, profileView(relay, base).settings) };
    },

    'relay.peers.revoke': ({ store, user, params }) => {
        const relay = relayOf(store, user);
        const index = relay.peers.findIndex((p) => p.id === params.id);
        if (index < 0) throw problem('NOT_FOUND');
        relay.peers.splice(index, 1);
        return null;
    },

    'routes.profiles.list': ({ store, user }) => {
        const relay = relayOf(store, user);
        return { profiles: ROUTE_PROFILES.map((p) => profileView(relay, p)), customizable: true };
    },

    'routes.profiles.update': ({ store, user, params, body }) => {
        const base = ROUTE_PROFILES.find((p) => p.key === params.key);
        if (!base) throw validationFailed([{ path: 'key', code: 'invalid_enum' }]);
        const settings = readSettings(requireObject(body).settings);
        const relay = relayOf(store, user);
        if (settings === null) relay.custom.delete(base.key);
        else relay.custom.set(base.key, settings);
        return profileView(relay, base);
    },

    'dns.get': ({ store, user }) => ({ ...relayOf(store, user).dns }),

    'dns.create': ({ store, user, body }) => {
        const input = body === null || body === undefined ? {} : requireObject(body);
        const profile = input.profile ?? 'standard';
        if (!['standard', 'strict'].includes(profile)) throw validationFailed([{ path: 'profile', code: 'invalid_enum' }]);
        const relay = relayOf(store, user);
        if (!relay.dns.available) throw problem('SERVICE_UNAVAILABLE');
        relay.dns = { available: true, address: dnsAddress(), profile };
        return { ...relay.dns };
    },

    'dns.update': ({ store, user, body }) => {
        const profile = requireObject(body).profile;
        if (!['standard', 'strict'].includes(profile)) {
            throw validationFailed([{ path: 'profile', code: profile === undefined ? 'required' : 'invalid_enum' }]);
        }
        const relay = relayOf(store, user);
        if (relay.dns.address === null) throw problem('NOT_FOUND');
        relay.dns.profile = profile;
        return { ...relay.dns };
    },

    'dns.delete': ({ store, user }) => {
        const relay = relayOf(store, user);
        relay.dns = { ...relay.dns, address: null };
        return null;
    },
};

// Control call: every relay server goes offline (`online: false`) or back to the seed (`true`).
export function setServersOnline(store, online) {
    const servers = serversOf(store);
    servers.forEach((server, i) => {
        server.online = online ? SERVERS[i].online : false;
    });
    return servers.map((s) => ({ ...s }));
}
