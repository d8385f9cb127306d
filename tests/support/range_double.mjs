// A stand-in for the Pwned Passwords range API on loopback, for the password check's tests and
// benchmark. It logs every request it receives, whole, so a test can tell exactly what left the
// program.
//
//   node range_double.mjs --root DIR [--cert FILE --key FILE]
//
// DIR/replies.json maps a request path ("/range/ABCDE") to {status, file, delayMs}; the bodies
// live in DIR/files/. A path without an entry is answered 404. Before the answer goes out, one
// JSON line {method, path, headers, body} is appended to DIR/requests.log (header names in lower
// case). HTTPS with the certificate files, plain HTTP without. Prints "LISTENING <port>" and
// exits when its standard input closes.

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
    options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const root = options.root;
const repliesFile = path.join(root, 'replies.json');

// The table is read again only when the test has replaced it, so a benchmark's round trips do not
// pay for reading it.
let cached = { mtimeMs: -1, replies: {}, bodies: new Map() };
function replies() {
    let mtimeMs;
    try {
        mtimeMs = fs.statSync(repliesFile).mtimeMs;
    } catch {
        return cached;
    }
    if (mtimeMs !== cached.mtimeMs) {
        try {
            cached = { mtimeMs, replies: JSON.parse(fs.readFileSync(repliesFile, 'utf8')), bodies: new Map() };
        } catch {
            // Half written: the test replaces the file in one step, so the next read is whole.
        }
    }
    return cached;
}

function body(table, file) {
    if (!file) return Buffer.alloc(0);
    if (!table.bodies.has(file)) table.bodies.set(file, fs.readFileSync(path.join(root, 'files', file)));
    return table.bodies.get(file);
}

function handle(request, response) {
    response.on('error', () => {});
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
        const entry = {
            method: request.method,
            path: request.url,
            headers: request.headers,
            body: Buffer.concat(chunks).toString('latin1'),
        };
        fs.appendFileSync(path.join(root, 'requests.log'), `${JSON.stringify(entry)}\n`);
        const table = replies();
        const reply = Object.hasOwn(table.replies, request.url) ? table.replies[request.url] : null;
        const send = () => {
            if (!reply) {
                response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': '9' });
                response.end('Not found');
                return;
            }
            const bytes = body(table, reply.file);
            response.writeHead(reply.status ?? 200, {
                'Content-Type': 'text/plain',
                'Content-Length': String(bytes.length),
            });
            response.end(bytes);
        };
        if (reply?.delayMs) setTimeout(send, reply.delayMs);
        else send();
    });
}

const server = options.cert
    ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) }, handle)
    : http.createServer(handle);
server.on('tlsClientError', () => {});
server.on('clientError', (_error, socket) => socket.destroy());
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`LISTENING ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
