// Sending: which address opens, what the mail program is handed, the 1800-character limit on the
// encoded address, and contacts that must not open at all.
import { afterEach, describe, expect, test, vi } from "vitest";

import { install_bridge } from "../../test/bridge_double";
import { MAILTO_LIMIT, plan_send, send_letter, SendRefused } from "./send";

describe("plan_send", () => {
  test("a mail address gets subject and body encoded with encodeURIComponent", () => {
    const plan = plan_send("  privacy@shop.example ", "Auskunft & mehr", "Zeile eins\nZeile zwei? #3");
    expect(plan).toEqual({
      result: "mail",
      url: "mailto:privacy@shop.example?subject=Auskunft%20%26%20mehr&body=Zeile%20eins%0AZeile%20zwei%3F%20%233",
    });
  });

  // "mailto:a@b.example?subject=S&body=" is 34 characters; each "ü" is six encoded ones.
  const PREFIX = "mailto:a@b.example?subject=S&body=".length;
  const body_of_length = (encoded: number) => "ü".repeat(Math.floor(encoded / 6)) + "x".repeat(encoded % 6);
  test.each([
    { name: "1800 characters with the body", encoded: MAILTO_LIMIT - PREFIX, result: "mail" },
    { name: "1801 characters with the body", encoded: MAILTO_LIMIT - PREFIX + 1, result: "mail_paste" },
  ])("$name", ({ encoded, result }) => {
    const body = body_of_length(encoded);
    expect(encodeURIComponent(body)).toHaveLength(encoded);
    const plan = plan_send("a@b.example", "S", body);
    expect(plan.result).toBe(result);
    if (plan.result === "mail") expect(plan.url).toHaveLength(MAILTO_LIMIT);
    if (plan.result === "mail_paste") expect(plan.url).toBe("mailto:a@b.example?subject=S");
  });

  test.each([
    { name: "extra recipient through the query", contact: "privacy@shop.example?bcc=x@evil.example" },
    { name: "two addresses", contact: "privacy@shop.example,x@evil.example" },
    { name: "header through an ampersand", contact: "privacy@shop.example&cc=x@evil.example" },
    { name: "display name with brackets", contact: "Shop <privacy@shop.example>" },
    { name: "quoted local part", contact: '"p r"@shop.example' },
    { name: "percent escape", contact: "privacy%40shop.example@evil.example" },
    { name: "two at signs", contact: "a@b@shop.example" },
    { name: "credentials in a web address", contact: "https://user:pw@shop.example/privacy" },
    { name: "user name in a web address", contact: "privacy@shop" },
    { name: "host without a dot", contact: "intranet/privacy" },
    { name: "another scheme", contact: "javascript:alert(1)" },
    { name: "blank inside", contact: "shop example/privacy" },
  ])("refused: $name", ({ contact }) => {
    expect(plan_send(contact, "S", "T")).toEqual({ result: "invalid" });
  });

  test.each([
    { name: "host and path without scheme", contact: "shop.example/privacy/form", url: "https://shop.example/privacy/form" },
    { name: "http kept", contact: "http://shop.example/form", url: "http://shop.example/form" },
    { name: "scheme in capitals kept", contact: "HTTPS://shop.example/form", url: "HTTPS://shop.example/form" },
    { name: "at sign in the path", contact: "https://shop.example/@privacy", url: "https://shop.example/@privacy" },
  ])("web form: $name", ({ contact, url }) => {
    expect(plan_send(contact, "S", "T")).toEqual({ result: "form", url });
  });
});

describe("send_letter", () => {
  afterEach(() => vi.unstubAllGlobals());

  function clipboard(write: (text: string) => Promise<void>) {
    const writeText = vi.fn(write);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    return writeText;
  }

  test("the clipboard has subject, empty line and text before the form opens", async () => {
    const order: string[] = [];
    const writeText = clipboard(async () => void order.push("clipboard"));
    install_bridge({ "plugin:opener|open_url": (args) => void order.push(`open ${String(args.url)}`) });
    await expect(send_letter("shop.example/form", "Subject", "Text")).resolves.toBe("form");
    expect(writeText).toHaveBeenCalledWith("Subject\n\nText");
    expect(order).toEqual(["clipboard", "open https://shop.example/form"]);
  });

  test("without the clipboard nothing opens for a form, and the mail with its body still does", async () => {
    clipboard(async () => Promise.reject(new Error("denied")));
    const opened: unknown[] = [];
    install_bridge({ "plugin:opener|open_url": (args) => void opened.push(args.url) });
    await expect(send_letter("shop.example/form", "S", "T")).rejects.toEqual(new SendRefused("clipboard"));
    expect(opened).toEqual([]);
    await expect(send_letter("a@b.example", "S", "T")).resolves.toBe("mail");
    expect(opened).toEqual(["mailto:a@b.example?subject=S&body=T"]);
  });

  test("a refused contact opens nothing and touches no clipboard", async () => {
    const writeText = clipboard(async () => undefined);
    const opened: unknown[] = [];
    install_bridge({ "plugin:opener|open_url": (args) => void opened.push(args.url) });
    await expect(send_letter("privacy@shop.example?bcc=x@evil.example", "S", "T")).rejects.toEqual(new SendRefused("address"));
    expect(writeText).not.toHaveBeenCalled();
    expect(opened).toEqual([]);
  });
});
