#!/usr/bin/env node
// Entry of the service double. Usage:
//   run --port 0 [--tls-cert FILE --tls-key FILE] [--routes FILE] [--profile default|demo]
//       [--now TIME] [--ignore-stdin] [--exit-with-pid PID] [--verbose]
// Serves on 127.0.0.1 only and prints "LISTENING <url>" as the first line of stdout (nothing else
// goes to stdout). It exits when stdin closes (unless --ignore-stdin), on SIGTERM, SIGINT or
// SIGHUP, and when the process --exit-with-pid names is gone. With --now (an RFC 3339 time) the
// double's clock starts at that moment instead of the computer's and runs on from there, so the
// seed, which counts back from the start, can be read as it stands on any date.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';
import { Contract, DEFAULT_ROUTES_FILE } from './contract.js';
import { loadModel } from './model.js';
import { ServiceDouble } from './server.js';

const PROFILES = new Set(['default', 'demo']);

function fail(message) {
    process.stderr.write(`service-double: ${message}\n`);
    process.exit(2);
}

function parseOptions() {
    let values;
    try {
        ({ values } = parseArgs({
            options: {
                port: { type: 'string', default: '0' },
                'tls-cert': { type: 'string' },
                'tls-key': { type: 'string' },
                routes: { type: 'string', default: DEFAULT_ROUTES_FILE },
                profile: { type: 'string', default: 'default' },
                now: { type: 'string' },
                'ignore-stdin': { type: 'boolean', default: false },
                'exit-with-pid': { type: 'string' },
                verbose: { type: 'boolean', default: false },
                help: { type: 'boolean', short: 'h', default: false },
            },
            strict: true,
            allowPositionals: false,
        }));
    } catch (error) {
        fail(error.message);
    }
    if (values.help) {
        process.stderr.write(readFileSync(new URL(import.meta.url), 'utf8').split('\n').slice(1, 9).join('\n') + '\n');
        process.exit(0);
    }
    const port = Number(values.port);
    if (!Number.isInteger(port) || port < 0 || port > 65535) fail('--port must be 0 to 65535');
    if (Boolean(values['tls-cert']) !== Boolean(values['tls-key'])) fail('--tls-cert and --tls-key go together');
    if (!PROFILES.has(values.profile)) fail(`unknown profile ${values.profile}`);
    let exitWithPid;
    if (values['exit-with-pid'] !== undefined) {
        exitWithPid = Number(values['exit-with-pid']);
        if (!Number.isInteger(exitWithPid) || exitWithPid <= 0) fail('--exit-with-pid needs a process id');
    }
    let clock;
    if (values.now !== undefined) {
        const start = Date.parse(values.now);
        if (!/^\d{4}-\d{2}-\d{2}T/.test(values.now) || Number.isNaN(start)) fail('--now needs an RFC 3339 time');
        const startedAt = Date.now();
        clock = () => start + (Date.now() - startedAt);
    }
    return { ...values, port, exitWithPid, clock };
}

async function main() {
    const options = parseOptions();
    let contract;
    try {
        contract = Contract.load(options.routes);
    } catch (error) {
        fail(error.message);
    }
    try {
        await loadModel();
    } catch (error) {
        fail(error.message);
    }
    const double = new ServiceDouble({ contract, profile: options.profile, verbose: options.verbose, clock: options.clock });

    let server;
    let scheme = 'http';
    if (options['tls-cert']) {
        let tls;
        try {
            tls = { cert: readFileSync(options['tls-cert']), key: readFileSync(options['tls-key']) };
        } catch (error) {
            fail(`cannot read the TLS files: ${error.message}`);
        }
        server = https.createServer(tls, double.listener());
        scheme = 'https';
    } else {
        server = http.createServer(double.listener());
    }
    // Clients (libcurl, Node's fetch) drop an idle connection on their own schedule; on a loaded
    // machine their timers can fire late and reuse a socket this side has just closed. A long
    // idle time keeps that race out of the suites; stopping closes idle connections anyway.
    server.keepAliveTimeout = 60000;
    server.on('clientError', (error, socket) => {
        if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
        else socket.destroy();
    });

    let stopping = false;
    const stop = (why) => {
        if (stopping) return;
        stopping = true;
        if (options.verbose) process.stderr.write(`service-double: stopping (${why})\n`);
        double.shutdown();
        server.close();
        server.closeAllConnections();
        process.exit(0);
    };
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => stop(signal));
    process.stdout.on('error', () => {}); // a reader that went away must not end the double

    server.on('error', (error) => fail(`cannot listen: ${error.message}`));
    server.listen(options.port, '127.0.0.1', () => {
        const { port } = server.address();
        process.stdout.write(`LISTENING ${scheme}://127.0.0.1:${port}\n`);
        if (!options['ignore-stdin']) {
            process.stdin.on('end', () => stop('stdin closed'));
            process.stdin.on('close', () => stop('stdin closed'));
            process.stdin.on('error', () => stop('stdin error'));
            process.stdin.resume();
        }
        if (options.exitWithPid !== undefined) {
            setInterval(() => {
                try {
                    process.kill(options.exitWithPid, 0);
                } catch (error) {
                    if (error.code === 'ESRCH') stop('watched process gone');
                }
            }, 1000).unref();
        }
    });
}

await main();
