// A release download site for the update tests: HTTPS on 127.0.0.1 with a test CA's
// certificate, answering from a route table the test rewrites between cases.
//
//   node release_server.mjs --cert FILE --key FILE --root DIR
//
// DIR/routes.json maps a request path to {status, file, declareLength, claimedLength, location};
// bodies live in DIR/files/. Each request path is appended to DIR/requests.log before the answer
// goes out. Prints "LISTENING <port>" and exits when its standard input closes.

import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
    options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const root = options.root;

function routes() {
    try {
        return JSON.parse(fs.readFileSync(path.join(root, 'routes.json'), 'utf8'));
    } catch {
        return {};
    }
}

const server = https.createServer(
    { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) },
    (request, response) => {
        response.on('error', () => {});
        fs.appendFileSync(path.join(root, 'requests.log'), `${request.url}\n`);
        const table = routes();
        const route = Object.hasOwn(table, request.url) ? table[request.url] : null;
        if (!route) {
            response.writeHead(404, { 'Content-Length': '9' });
            response.end('not found');
            return;
        }
        const body = route.file
            ? fs.readFileSync(path.join(root, 'files', route.file))
            : Buffer.alloc(0);
        const headers = {};
        if (route.location) headers.Location = route.location;
        if (route.declareLength !== false) {
            headers['Content-Length'] = String(route.claimedLength ?? body.length);
        }
        response.writeHead(route.status ?? 200, headers);
        if (route.claimedLength !== undefined && route.claimedLength > body.length) {
            // Less than promised, then the connection drops: a broken transfer.
            response.write(body, () => response.socket?.destroy());
            return;
        }
        response.end(body);
    },
);
server.on('tlsClientError', () => {});
server.on('clientError', (_error, socket) => socket.destroy());
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`LISTENING ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
