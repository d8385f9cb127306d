// The program's commands the Connections page and the pairing prompt use, with the replies they
// read checked on arrival.
import { commands } from "../../commands";
import { z } from "../../contract/zod";

export const PairRequest = z.object({ requestId: z.string(), browser: z.string(), extensionVersion: z.string() });
export type PairRequest = z.output<typeof PairRequest>;

export const ExtensionSeen = z.object({ browser: z.string(), extensionVersion: z.string(), lastSeenMs: z.number() });
export type ExtensionSeen = z.output<typeof ExtensionSeen>;

export const BridgeStatus = z.object({
  registered: z.boolean(),
  extensions: z.array(ExtensionSeen),
  pending: PairRequest.nullable(),
});
export type BridgeStatus = z.output<typeof BridgeStatus>;

export const LocalMailbox = z.object({ id: z.string(), lastScan: z.string().nullable(), lastError: z.string().nullable() });
export type LocalMailbox = z.output<typeof LocalMailbox>;

export const ScanSummary = z.object({ messages: z.number(), findings: z.number(), alerts: z.number() });
export type ScanSummary = z.output<typeof ScanSummary>;

export const calls = {
  installedBrowsers: async () => z.array(z.string()).parse(await commands.installedBrowsers()),
  bridgeStatus: async () => BridgeStatus.parse(await commands.bridgeStatus()),
  extensionFolder: async () => z.string().parse(await commands.extensionFolder()),
  mailLocal: async () => z.object({ mailboxes: z.array(LocalMailbox) }).parse(await commands.mailLocal()),
  mailScan: async (mailboxId: string) => ScanSummary.parse(await commands.mailScan(mailboxId)),
};
