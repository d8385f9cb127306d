#!/usr/bin/env node
// The demo account's mailbox as the double seeds it, for the demo mailbox of `make run`
// (scripts/demo-mail.sh): prints one JSON object {address, messages: [{time (Unix ms), text}]}
// with the person's main address (the connected mailbox of the seed) and the mail behind its
// findings. A check of that mailbox finds again what "Found in your mail" lists.
//
// The mail is dated back from ten minutes before now. `make run` starts the double a few seconds
// earlier, and its seed counts back from that start: mail dated even a second after a finding's
// last message would read as new mail and count again when the check reports it, where mail that
// overlaps what the seed holds is recognised as read before.
import { demoMail } from './handlers/connections_demo.js';
import { PERSON } from './handlers/demo_person.js';

const BEFORE_THE_SEED_MS = 10 * 60 * 1000;

process.stdout.write(`${JSON.stringify({ address: PERSON.mainAddress, messages: demoMail(Date.now() - BEFORE_THE_SEED_MS) })}\n`);
