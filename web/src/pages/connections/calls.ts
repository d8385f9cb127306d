// The program's commands the Connections page and the pairing prompt use, with the replies they
// read checked on arrival.
import { commands } from "../../commands";
import { parse, z } from "../../contract/zod_mini";

export const PairRequest = z.object({ requestId: z.string(), browser: z.string(), extensionVersion: z.string() });
export type PairRequest = z.output<typeof PairRequest>;

export const ExtensionSeen = z.object({ browser: z.string(), extensionVersion: z.string(), lastSeenMs: z.number() });
export type ExtensionSeen = z.output<typeof ExtensionSeen>;

export const BridgeStatus = z.object({
  registered: z.boolean(),
  extensions: z.array(ExtensionSeen),
  pending: z.nullable(PairRequest),
});
export type BridgeStatus = z.output<typeof BridgeStatus>;

export const LocalMailbox = z.object({ id: z.string(), lastScan: z.nullable(z.string()), lastError: z.nullable(z.string()) });
export type LocalMailbox = z.output<typeof LocalMailbox>;

export const ScanSummary = z.object({ messages: z.number(), findings: z.number(), alerts: z.number() });
export type ScanSummary = z.output<typeof ScanSummary>;

export const calls = {
  installedBrowsers: async () => parse(z.array(z.string()), await commands.installedBrowsers()),
  bridgeStatus: async () => parse(BridgeStatus, await commands.bridgeStatus()),
  extensionFolder: async () => parse(z.string(), await commands.extensionFolder()),
  mailLocal: async () => parse(z.object({ mailboxes: z.array(LocalMailbox) }), await commands.mailLocal()),
  mailScan: async (mailboxId: string) => parse(ScanSummary, await commands.mailScan(mailboxId)),
};
