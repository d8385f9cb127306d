import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { install_bridge } from "../../test/bridge_double";
import type { InboxListItem, InboxMessage } from "./calls";
import { InboxPage } from "./index";

const MAILBOXES = [
  { id: "m1", address: "me@mail.example", provider: "imap" },
  { id: "m2", address: "work@mail.example", provider: "gmx" },
];

const item = (uid: number): InboxListItem => ({
  uid,
  from: { name: `Sender ${uid}`, address: `s${uid}@x.example` },
  to: null,
  subject: `Subject ${uid}`,
  date: null,
  size: 100,
  hasAttachments: false,
  listUnsubscribe: false,
  seen: uid % 2 === 0,
});

const view = (mailboxId: string, uid: number, over: Partial<InboxMessage> = {}): InboxMessage => ({
  mailboxId,
  uid,
  from: { name: null, address: "s@x.example" },
  fromClaims: null,
  to: [],
  cc: [],
  replyTo: null,
  subject: `Subject ${uid}`,
  date: null,
  text: `Body of ${uid}`,
  textTruncated: false,
  html: false,
  frameUrl: null,
  links: [],
  attachments: [],
  inlineImages: 0,
  remoteImagesBlocked: 0,
  trackersBlocked: 0,
  unsubscribe: false,
  finding: null,
  canary: null,
  ...over,
});

// Mailbox m1 holds uids 1..7 in pages of 3 (the page's limit is ignored here); m2 holds 100.
function serve(over: Partial<InboxMessage> = {}) {
  return install_bridge({
    mail_inbox_mailboxes: () => MAILBOXES,
    mail_inbox_list: (args) => {
      const all = args.mailboxId === "m1" ? [7, 6, 5, 4, 3, 2, 1] : [100];
      const before = args.beforeUid as number | null;
      const below = all.filter((uid) => before === null || uid < before);
      // Out of order on purpose: the next page starts below the smallest uid, not the last one.
      const page = below.slice(0, 3).reverse();
      return { messages: page.map(item), hasMore: below.length > 3, total: all.length };
    },
    mail_inbox_read: (args) => view(String(args.mailboxId), Number(args.uid), over),
    mail_inbox_close: () => null,
    "plugin:opener|open_url": () => null,
  });
}

function mount() {
  const router = createMemoryRouter([
    { path: "/", element: <InboxPage /> },
    { path: "/connections", element: <p>connections page</p> },
  ]);
  return render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

const options = () => within(screen.getByRole("listbox")).getAllByRole("option");

describe("inbox", () => {
  test("pages below the smallest uid of the last page, keys move one row, Enter opens, leaving closes", async () => {
    const bridge = serve();
    const { unmount } = mount();
    expect(await screen.findByText("7 mails")).toBeTruthy();
    expect(options().map((o) => o.textContent)).toEqual([
      expect.stringContaining("Subject 5"),
      expect.stringContaining("Subject 6"),
      expect.stringContaining("Subject 7, Unread"),
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Load older mail" }));
    await screen.findByText("Subject 2");
    fireEvent.click(screen.getByRole("button", { name: "Load older mail" }));
    await screen.findByText("Subject 1");
    expect(screen.queryByRole("button", { name: "Load older mail" })).toBeNull();
    const lists = bridge.calls.filter((c) => c.cmd === "mail_inbox_list").map((c) => c.args.beforeUid);
    expect(lists).toEqual([null, 5, 2]);

    const listbox = screen.getByRole("listbox");
    fireEvent.keyDown(listbox, { key: "End" });
    expect(document.activeElement).toBe(options().at(-1));
    fireEvent.keyDown(listbox, { key: "ArrowDown" });
    expect(document.activeElement).toBe(options().at(-1));
    fireEvent.keyDown(listbox, { key: "Home" });
    fireEvent.keyDown(listbox, { key: "ArrowDown" });
    expect(document.activeElement).toBe(options()[1]);
    fireEvent.keyDown(listbox, { key: "Enter" });
    expect(await screen.findByText("Body of 6")).toBeTruthy();
    expect(options()[1]!.getAttribute("aria-selected")).toBe("true");

    unmount();
    expect(bridge.calls.some((c) => c.cmd === "mail_inbox_close")).toBe(true);
  });

  test("switching the mailbox discards the open message and starts with that mailbox's first page", async () => {
    const bridge = serve();
    mount();
    fireEvent.click(await screen.findByText("Subject 7"));
    expect(await screen.findByText("Body of 7")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Mailbox"), { target: { value: "m2" } });
    expect(await screen.findByText("Subject 100")).toBeTruthy();
    expect(screen.getByText("Choose a mail to read it here.")).toBeTruthy();
    expect(screen.getByText("1 mail")).toBeTruthy();
    const m2 = bridge.calls.filter((c) => c.cmd === "mail_inbox_list" && c.args.mailboxId === "m2");
    expect(m2.map((c) => c.args)).toEqual([{ mailboxId: "m2", beforeUid: null, limit: 50 }]);
  });

  test("a mail with HTML but no frame address shows its text; a frame only for the mail-view scheme", async () => {
    serve({ html: true, frameUrl: "https://tracker.example/0123456789abcdef0123456789abcdef" });
    mount();
    fireEvent.click(await screen.findByText("Subject 7"));
    expect(await screen.findByText("Body of 7")).toBeTruthy();
    expect(document.querySelector("iframe")).toBeNull();
    expect(screen.queryByRole("radiogroup", { name: "Show the mail" })).toBeNull();
  });

  test("the formatted view is a frame that may do nothing; plain text on request; links open outside", async () => {
    const bridge = serve({
      html: true,
      frameUrl: "lmmail://localhost/0123456789abcdef0123456789abcdef",
      links: [
        { text: "Your bank", href: "https://bank-login.example/x", host: "bank-login.example", misleading: true },
        { text: "Write to us", href: "mailto:help@bank.example", host: "", misleading: false },
      ],
      attachments: [{ name: "statement.pdf", size: 1536, contentType: "application/pdf" }],
    });
    mount();
    fireEvent.click(await screen.findByText("Subject 7"));
    const frame = (await screen.findByTitle("Mail: Subject 7")) as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("src")).toBe("lmmail://localhost/0123456789abcdef0123456789abcdef");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(screen.getByText("Goes to bank-login.example")).toBeTruthy();
    expect(screen.getByText("2 KB")).toBeTruthy();

    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Show the mail" })).getByRole("radio", { name: "Plain text" }));
    expect(screen.getByText("Body of 7")).toBeTruthy();
    expect(document.querySelector("iframe")).toBeNull();

    fireEvent.click(screen.getByText("mailto:help@bank.example"));
    await screen.findByText("Write to us");
    const opened = bridge.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url);
    expect(opened).toEqual(["mailto:help@bank.example"]);
  });

  test("no mailbox leads to the connections page", async () => {
    install_bridge({ mail_inbox_mailboxes: () => [], mail_inbox_close: () => null });
    mount();
    fireEvent.click(await screen.findByRole("link", { name: "Connect a mailbox" }));
    expect(await screen.findByText("connections page")).toBeTruthy();
  });
});
