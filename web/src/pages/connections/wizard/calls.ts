// The mail commands the wizard calls, with their replies checked on arrival.
import { commands } from "../../../commands";
import { parse } from "../../../contract/zod_mini";
import { create_channel } from "../../../ipc";
import {
  ConnectedMailbox,
  type ConnectInput,
  Discovered,
  MailPresets,
  ScanSummary,
  is_stage,
  type Stage,
} from "./view_model";

export const wizard_calls = {
  presets: async () => parse(MailPresets, await commands.mailPresets()),
  detect: async (address: string) => parse(Discovered, await commands.mailDetect(address)),
  findSettings: async (address: string) => parse(Discovered, await commands.mailFindSettings(address)),
  // A fresh progress channel for every attempt: what an earlier attempt still reports arrives on
  // its own channel.
  connect: async (input: ConnectInput, onStage: (stage: Stage) => void) => {
    const progress = create_channel((message) => {
      if (is_stage(message)) onStage(message);
    });
    return parse(ConnectedMailbox, await commands.mailConnect({ ...input }, progress));
  },
  scan: async (mailboxId: string) => parse(ScanSummary, await commands.mailScan(mailboxId)),
};
