// The inbox commands of the program, with the records the page reads checked on arrival.
import { parse, z } from "../../contract/zod_mini";
import { invoke_command } from "../../ipc";

const u32 = () => z.number().check(z.int(), z.gte(0), z.lte(4294967295));

export const MailboxRef = z.object({ id: z.string(), address: z.string(), provider: z.string() });
export type MailboxRef = z.output<typeof MailboxRef>;

export const MessageAddress = z.object({ name: z.nullable(z.string()), address: z.string() });
export type MessageAddress = z.output<typeof MessageAddress>;

export const InboxListItem = z.object({
  uid: u32(),
  from: MessageAddress,
  to: z.nullable(MessageAddress),
  subject: z.string(),
  date: z.nullable(z.string()),
  size: u32(),
  hasAttachments: z.boolean(),
  listUnsubscribe: z.boolean(),
  seen: z.boolean(),
});
export type InboxListItem = z.output<typeof InboxListItem>;

export const InboxPage = z.object({ messages: z.array(InboxListItem), hasMore: z.boolean(), total: u32() });
export type InboxPage = z.output<typeof InboxPage>;

export const MessageLink = z.object({ text: z.string(), href: z.string(), host: z.string(), misleading: z.boolean() });
export type MessageLink = z.output<typeof MessageLink>;

export const InboxMessage = z.object({
  mailboxId: z.string(),
  uid: u32(),
  from: MessageAddress,
  fromClaims: z.nullable(z.string()),
  to: z.array(MessageAddress),
  cc: z.array(MessageAddress),
  replyTo: z.nullable(MessageAddress),
  subject: z.string(),
  date: z.nullable(z.string()),
  text: z.string(),
  textTruncated: z.boolean(),
  html: z.boolean(),
  frameUrl: z.nullable(z.string()),
  links: z.array(MessageLink),
  attachments: z.array(z.object({ name: z.string(), size: z.number().check(z.int(), z.gte(0)), contentType: z.string() })),
  inlineImages: u32(),
  remoteImagesBlocked: u32(),
  trackersBlocked: u32(),
  unsubscribe: z.boolean(),
  finding: z.nullable(z.object({ kind: z.string(), domain: z.string() })),
  canary: z.nullable(z.object({ address: z.string(), label: z.string() })),
});
export type InboxMessage = z.output<typeof InboxMessage>;

export const PAGE_SIZE = 50;

export const inbox_commands = {
  mailboxes: async () => parse(z.array(MailboxRef), await invoke_command("mail_inbox_mailboxes")),
  list: async (mailboxId: string, beforeUid: number | null) =>
    parse(InboxPage, await invoke_command("mail_inbox_list", { mailboxId, beforeUid, limit: PAGE_SIZE })),
  read: async (mailboxId: string, uid: number) =>
    parse(InboxMessage, await invoke_command("mail_inbox_read", { mailboxId, uid })),
  // Ending the session is best effort: the program also ends idle sessions by itself.
  close: async () => {
    try {
      await invoke_command("mail_inbox_close");
    } catch {
      // ignored on purpose
    }
  },
};

export const inbox_keys = {
  mailboxes: ["inbox", "mailboxes"] as const,
  list: (mailboxId: string) => ["inbox", "list", mailboxId] as const,
  message: (mailboxId: string, uid: number) => ["inbox", "message", mailboxId, uid] as const,
};
