import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";

import { GraphCanvas, type CanvasEdge, type CanvasNode } from "./graph_canvas";
import { group_transform } from "./graph_layout";
import { InteractiveGraphCanvas } from "./graph_zoom";

const NODES: CanvasNode[] = [
  { id: "a", label: "github.com/mira-dev", kind: "account", tone: "exposed", dashed: false },
  { id: "b", label: "mira-dev", kind: "username", tone: "neutral", dashed: false },
  { id: "c", label: "gitlab.com/mira-dev", kind: "account", tone: "neutral", dashed: true },
  { id: "d", label: "PeopleLookup listing", kind: "broker_record", tone: "attention", dashed: true },
];
const EDGES: CanvasEdge[] = [
  { id: "ab", from: "a", to: "b", tone: "exposed", dashed: false, broken: false },
  { id: "bc", from: "b", to: "c", tone: "neutral", dashed: true, broken: false },
  { id: "cd", from: "c", to: "d", tone: "neutral", dashed: true, broken: true },
];

const nodeButton = (name: string) => screen.getByRole("button", { name });
const dimmed = (container: HTMLElement) =>
  [...container.querySelectorAll(".lm-graph__node--dimmed")].map((g) => g.getAttribute("data-id"));
const positions = (container: HTMLElement) =>
  [...container.querySelectorAll(".lm-graph__node")].map((g) => `${g.getAttribute("data-id")} ${g.getAttribute("transform")}`);

describe("graph canvas", () => {
  test("each node is a button named by its label and kind, unverified ones said so", () => {
    render(<InteractiveGraphCanvas label="Identity graph" nodes={NODES} edges={EDGES} onSelect={() => undefined} />);
    const group = screen.getByRole("group", { name: "Identity graph" });
    expect(within(group).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "github.com/mira-dev, account",
      "mira-dev, username",
      "gitlab.com/mira-dev, account, unverified",
      "PeopleLookup listing, broker record, unverified",
      null,
    ]);
    expect(within(group).getByRole("button", { name: "Reset view" })).toBeTruthy();
    expect(nodeButton("mira-dev, username").tabIndex).toBe(0);
  });

  test("click, Enter and Space select; Escape and the empty background clear", () => {
    const onSelect = vi.fn();
    const { container, rerender } = render(
      <InteractiveGraphCanvas label="Identity graph" nodes={NODES} edges={EDGES} onSelect={onSelect} />,
    );
    fireEvent.click(nodeButton("mira-dev, username"));
    fireEvent.keyDown(nodeButton("github.com/mira-dev, account"), { key: "Enter" });
    fireEvent.keyDown(nodeButton("PeopleLookup listing, broker record, unverified"), { key: " " });
    expect(onSelect.mock.calls).toEqual([["b"], ["a"], ["d"]]);

    rerender(<InteractiveGraphCanvas label="Identity graph" nodes={NODES} edges={EDGES} onSelect={onSelect} selectedId="b" />);
    expect(nodeButton("mira-dev, username").getAttribute("aria-pressed")).toBe("true");
    onSelect.mockClear();
    fireEvent.keyDown(nodeButton("mira-dev, username"), { key: "Escape" });
    fireEvent.click(container.querySelector("svg")!);
    expect(onSelect.mock.calls).toEqual([[null], [null]]);
  });

  test("the selected node and its neighbours stand out; hovering another moves the focus to it", () => {
    const { container } = render(
      <InteractiveGraphCanvas label="Identity graph" nodes={NODES} edges={EDGES} onSelect={() => undefined} selectedId="a" />,
    );
    expect(dimmed(container)).toEqual(["c", "d"]);
    expect(container.querySelectorAll(".lm-graph__edge--dimmed")).toHaveLength(2);
    fireEvent.pointerEnter(nodeButton("gitlab.com/mira-dev, account, unverified"));
    expect(dimmed(container)).toEqual(["a"]);
    fireEvent.pointerLeave(nodeButton("gitlab.com/mira-dev, account, unverified"));
    expect(dimmed(container)).toEqual(["c", "d"]);
    expect(container.querySelectorAll(".lm-graph__edge--dimmed")).toHaveLength(2);
  });

  test("a highlight set dims the rest and emphasises the links inside it", () => {
    const { container } = render(
      <GraphCanvas label="Simulated" nodes={NODES} edges={EDGES} highlight={new Set(["b", "c"])} />,
    );
    expect(dimmed(container)).toEqual(["a", "d"]);
    expect(container.querySelectorAll(".lm-graph__edge--emphasised")).toHaveLength(1);
  });

  test("still and without a choice to make, the canvas is one picture: no buttons, no zoom", () => {
    const { container } = render(<GraphCanvas label="Simulated graph" nodes={NODES} edges={EDGES} height={260} />);
    expect(screen.getByRole("img", { name: "Simulated graph" })).toBeTruthy();
    expect(screen.queryAllByRole("button")).toEqual([]);
    expect((container.firstElementChild as HTMLElement).style.height).toBe("260px");
    // Hovering a still canvas changes nothing.
    fireEvent.pointerEnter(container.querySelector('[data-id="a"]')!);
    expect(dimmed(container)).toEqual([]);
    expect(container.querySelector(".lm-graph__edge--broken")).not.toBeNull();
  });

  test("new tones and labels leave every node in place; a new node lays the graph out again", () => {
    const { container, rerender } = render(<GraphCanvas label="g" nodes={NODES} edges={EDGES} />);
    const before = positions(container);
    const recoloured = NODES.map((n) => ({ ...n, tone: "neutral" as const, label: `${n.label}!` }));
    rerender(<GraphCanvas label="g" nodes={recoloured} edges={EDGES.map((e) => ({ ...e, id: `${e.id}2` }))} />);
    expect(positions(container)).toEqual(before);
    rerender(<GraphCanvas label="g" nodes={[...NODES, { id: "e", label: "e", kind: "email", tone: "neutral", dashed: false }]} edges={EDGES} />);
    expect(positions(container).slice(0, 4)).not.toEqual(before);
  });

  test("a drag moves the drawing as one layer with its labels hidden, and on release draws it there", async () => {
    const { container } = render(
      <InteractiveGraphCanvas label="Identity graph" nodes={NODES} edges={EDGES} onSelect={() => undefined} />,
    );
    const root = container.firstElementChild as HTMLElement;
    const pane = container.querySelector<HTMLElement>(".lm-graph__pane")!;
    const layer = container.querySelector<HTMLElement>(".lm-graph__layer")!;
    const group = container.querySelector("svg > g")!;
    // jsdom lays nothing out: the pane is given the size the svg would have.
    Object.defineProperty(pane, "clientWidth", { value: 600 });
    Object.defineProperty(pane, "clientHeight", { value: 400 });
    const viewBox = container.querySelector("svg")!.getAttribute("viewBox")!;
    // d3-zoom follows a drag through the event's window (which jsdom's constructor does not take
    // here, so it is put on the event afterwards).
    const view = window;
    const mouse = (type: string, target: EventTarget, x: number, y: number) => {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y });
      Object.defineProperty(event, "view", { value: view });
      target.dispatchEvent(event);
    };
    mouse("mousedown", container.querySelector("svg")!, 10, 10);
    mouse("mousemove", view, 40, 25);
    mouse("mousemove", view, 70, 40);
    expect(layer.style.transform).toBe("translate(60px, 30px) scale(1)");
    expect(root.classList.contains("lm-graph--moving")).toBe(true);
    expect(group.getAttribute("transform")).toBe("translate(0,0) scale(1)");
    mouse("mouseup", view, 70, 40);
    expect(layer.style.transform).toBe("");
    expect(root.classList.contains("lm-graph--moving")).toBe(false);
    expect(group.getAttribute("transform")).toBe(group_transform({ x: 60, y: 30, k: 1 }, viewBox, 600, 400));
    // Reset view draws it in place again (once the click that ends a drag has been swallowed).
    await new Promise((resolve) => setTimeout(resolve, 0));
    fireEvent.click(screen.getByRole("button", { name: "Reset view" }));
    expect(group.getAttribute("transform")).toBe("translate(0,0) scale(1)");
    expect(pane.contains(layer)).toBe(true);
  });
});
