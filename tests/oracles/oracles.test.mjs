// Independent parsers check the sanitiser, the tokenizer and the URL parser:
// - parse5 re-parses every view document built from the HTML fixtures, as a browser would, and
//   every element, attribute, URL and piece of CSS must be one the policy allows;
// - parse5's SAX tokenizer reads the same fixtures (those without SVG or MathML, whose foreign
//   content changes tokenizing) and must give the same tokens as ours;
// - whatwg-url parses the URL fixtures and must write each back as ours does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { parse } from "parse5";
import { SAXParser } from "parse5-sax-parser";
import { URL as WhatwgUrl } from "whatwg-url";

const probe = process.env.LUMARTH_PROBE;
const fixtures = process.env.LUMARTH_FIXTURES;
const run = (mode, file) =>
    execFileSync(probe, [mode, file], { maxBuffer: 256 << 20 }).toString("utf8");

const htmlFiles = (folder) =>
    readdirSync(join(fixtures, folder))
        .filter((name) => name.endsWith(".html"))
        .map((name) => join(fixtures, folder, name));

const KEPT = new Set(
    ("a abbr acronym area article aside b bdi bdo blockquote br caption center cite code col " +
        "colgroup data dd del details dfn div dl dt em figcaption figure footer h1 h2 h3 h4 h5 h6 " +
        "header hgroup hr i img ins kbd li map mark nav ol p pre q rp rt rtc ruby s samp small " +
        "span strike strong sub summary sup table tbody td th thead time tr tt u ul var wbr " +
        "style font").split(" "),
);
const GLOBAL = new Set("lang title style class align valign width height bgcolor dir border".split(" "));
const PER_ELEMENT = {
    a: ["hreflang"], bdo: ["dir"], col: ["align", "char", "charoff", "span"],
    colgroup: ["align", "char", "charoff", "span"], del: ["datetime"], ins: ["datetime"],
    font: ["color", "face", "size"], hr: ["align", "size", "width"],
    img: ["align", "alt", "height", "src", "width"], ol: ["start"],
    table: ["align", "char", "charoff", "summary", "cellpadding", "cellspacing"],
    tbody: ["align", "char", "charoff"], thead: ["align", "char", "charoff"],
    tr: ["align", "char", "charoff"],
    td: ["align", "char", "charoff", "colspan", "headers", "rowspan", "nowrap"],
    th: ["align", "char", "charoff", "colspan", "headers", "rowspan", "scope"],
};
const HTML_NS = "http://www.w3.org/1999/xhtml";
const INLINE_PICTURE = /^data:image\/(png|gif|jpeg|jpg|webp|bmp)[;,]/i;

// CSS may keep url() only around inline pictures, and nothing that loads or runs.
function checkCss(css, where) {
    const lowered = css.toLowerCase();
    for (const word of ["expression(", "javascript:", "@import", "-moz-binding", "behavior:", "image-set("]) {
        assert.ok(!lowered.includes(word), `${where}: CSS keeps ${word}: ${css.slice(0, 200)}`);
    }
    const url = /url\s*\(\s*["']?([^"')]*)/gi;
    for (const match of css.matchAll(url)) {
        assert.match(match[1], INLINE_PICTURE, `${where}: CSS keeps url(${match[1].slice(0, 80)})`);
    }
}

function checkBody(node, file) {
    for (const child of node.childNodes ?? []) {
        if (child.nodeName === "#comment") assert.fail(`${file}: a comment survived`);
        if (child.nodeName === "#text") continue;
        const name = child.tagName;
        assert.equal(child.namespaceURI, HTML_NS, `${file}: ${name} outside HTML`);
        assert.ok(KEPT.has(name), `${file}: element ${name} kept`);
        const allowed = new Set([...GLOBAL, ...(PER_ELEMENT[name] ?? [])]);
        for (const attr of child.attrs) {
            assert.ok(allowed.has(attr.name), `${file}: attribute ${attr.name} on ${name}`);
            if (attr.name === "src") {
                assert.match(attr.value.trim(), INLINE_PICTURE, `${file}: src ${attr.value.slice(0, 80)}`);
                assert.ok(attr.value.length <= 204800, `${file}: inline picture too large`);
            }
            if (attr.name === "style") checkCss(attr.value, `${file} style attribute`);
        }
        if (name === "style") {
            const css = child.childNodes.map((t) => t.value ?? "").join("");
            assert.ok(!css.includes("<"), `${file}: "<" in a style element`);
            checkCss(css, `${file} style element`);
        }
        checkBody(child.content ?? child, file);
    }
}

function checkViewDocument(view, file) {
    const doc = parse(view);
    const html = doc.childNodes.find((n) => n.nodeName === "html");
    const [head, body] = html.childNodes;
    assert.deepEqual(
        head.childNodes.map((n) => n.tagName),
        ["meta", "meta", "meta", "style"],
        `${file}: the head is the template's`,
    );
    const policy = head.childNodes[1].attrs.find((a) => a.name === "content").value;
    assert.equal(policy, "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:");
    assert.equal(body.tagName, "body");
    assert.equal(html.childNodes.length, 2, `${file}: nothing after the body`);
    checkBody(body, file);
}

test("every view document built from the HTML fixtures keeps only what the policy allows", () => {
    const files = htmlFiles("html");
    assert.ok(files.length > 10);
    for (const file of files) checkViewDocument(run("view", file), file);
});

test("every message fixture with HTML gives a view document that keeps only what the policy allows", () => {
    const folder = join(fixtures, "messages");
    for (const name of readdirSync(folder).filter((n) => n.endsWith(".eml"))) {
        const result = JSON.parse(run("message", join(folder, name)));
        if (result.view) checkViewDocument(result.view, name);
    }
});

function saxTokens(html) {
    const tokens = [];
    const parser = new SAXParser();
    parser.on("startTag", (t) =>
        tokens.push({
            type: "startTag",
            tagName: t.tagName,
            attrs: t.attrs.map((a) => ({ name: a.name, value: a.value })),
            selfClosing: t.selfClosing,
        }),
    );
    parser.on("endTag", (t) => tokens.push({ type: "endTag", tagName: t.tagName }));
    parser.on("text", (t) => tokens.push({ type: "text", text: t.text }));
    parser.on("comment", (t) => tokens.push({ type: "comment", text: t.text }));
    parser.on("doctype", (t) => tokens.push({ type: "doctype", name: t.name ?? "" }));
    parser.end(html);
    return mergeText(tokens);
}

function mergeText(tokens) {
    const out = [];
    for (const t of tokens) {
        const last = out[out.length - 1];
        if (t.type === "text" && last?.type === "text") last.text += t.text;
        else out.push({ ...t });
    }
    return out.filter((t) => t.type !== "text" || t.text !== "");
}

// What a tree builder does to the tokens it reads, which the SAX parser copies: the line break
// right after <pre>, <textarea> and <listing> is not text, and <image> is <img>.
function asTreeBuilderReads(tokens) {
    const out = [];
    let skipNewLine = false;
    for (const t of tokens) {
        const token = { ...t };
        if (token.type === "startTag" && token.tagName === "image") token.tagName = "img";
        if (skipNewLine && token.type === "text" && token.text.startsWith("\n")) {
            token.text = token.text.slice(1);
        }
        skipNewLine = token.type === "startTag" && ["pre", "textarea", "listing"].includes(token.tagName);
        out.push(token);
    }
    return mergeText(out);
}

test("our tokenizer reads every fixture without foreign content as parse5 does", () => {
    const files = [...htmlFiles("tokenizer"), ...htmlFiles("html")];
    let compared = 0;
    for (const file of files) {
        const html = readFileSync(file, "utf8");
        if (/<(svg|math)/i.test(html)) continue;
        const ours = asTreeBuilderReads(JSON.parse(run("tokens", file)));
        assert.deepEqual(ours, saxTokens(html), file);
        compared++;
    }
    assert.ok(compared > 10);
});

test("our URL parser writes links back as whatwg-url does", () => {
    const rows = JSON.parse(run("urls", join(fixtures, "urls.txt")));
    assert.ok(rows.length > 20);
    for (const row of rows) {
        let expected = null;
        try {
            expected = new WhatwgUrl(row.input).href;
        } catch {
            expected = null;
        }
        assert.equal(row.href, expected, JSON.stringify(row.input));
    }
});
