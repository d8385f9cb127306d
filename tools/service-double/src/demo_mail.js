#!/usr/bin/env node
// The demo account's mailbox as the double seeds it, for the demo mailbox of `make run`
// (scripts/demo-mail.sh): prints one JSON object {address, messages: [{time (Unix ms), text}]}
// with the person's main address (the connected mailbox of the seed) and the mail behind its
// findings, dated back from now. A check of that mailbox finds again what "Found in your mail"
// lists.
import { demoMail } from './handlers/connections_demo.js';
import { PERSON } from './handlers/demo_person.js';

process.stdout.write(`${JSON.stringify({ address: PERSON.mainAddress, messages: demoMail(Date.now()) })}\n`);
