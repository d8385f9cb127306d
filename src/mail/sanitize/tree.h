#pragma once

// A tree builder for the tree's input (prepass.h) that keeps no tree: for the input it handles,
// every node is appended to the current node, so the document order of the tree is the order in
// which its nodes are made and closed, and they are handed on as they come. Input that needs a
// rule that moves nodes (a table's misplaced content, misnested formatting that must be split) or
// an element it leaves to the full tree builder makes it give up, and Gumbo builds that tree. What
// it does build is the standard's tree: the tree Gumbo builds from the same input, except where
// Gumbo's rules differ from the standard's, which it notes.

#include <gumbo.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace lumarth::mail::html {

struct TreeAttribute {
    std::string_view name;
    std::string_view value;  // as written in the tree's input: "&" and '"' still escaped
};

class TreeSink {
public:
    virtual ~TreeSink() = default;
    // An element appended to the current node; it becomes the current node.
    virtual void open(GumboTag tag, std::string_view name,
                      std::span<const TreeAttribute> attributes) = 0;
    // Text appended to the current node, as written in the tree's input: "&", "<" and ">" escaped,
    // except inside a style element, whose text is written as it is.
    virtual void text(std::string_view text) = 0;
    // The current node is closed; its parent becomes the current node.
    virtual void close() = 0;
};

// Builds the tree of the tree's input as it is written, into `sink`.
class CompactTree {
public:
    explicit CompactTree(TreeSink& sink);
    ~CompactTree();
    CompactTree(const CompactTree&) = delete;
    CompactTree& operator=(const CompactTree&) = delete;

    // Reads the start of `input` (what follows what it read before), as much of it as is there
    // whole, and returns how many bytes it read; `end`: `input` is all that is left, and the tree
    // is finished. Nothing once it gave up: what the sink was given is then to be thrown away.
    std::optional<std::size_t> feed(std::string_view input, bool end);

    // It built the tree as the standard has it where Gumbo's rules differ (Gumbo would build
    // another), so the two cannot be compared.
    bool gumbo_differs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole tree of `input` at once; false when the builder gave up.
bool build_tree(std::string_view input, TreeSink& sink);

}  // namespace lumarth::mail::html
