#pragma once

// A tree builder for the tree's input (prepass.h) that keeps no tree: for the input it handles,
// every node is appended to the current node, so the document order of the tree is the order in
// which its nodes are made and closed, and they are handed on as they come. Input that needs a
// rule that moves nodes (a table's misplaced content, misnested formatting that must be split) or
// an element it leaves to the full tree builder makes it give up, and Gumbo builds that tree; what
// it does build is the tree Gumbo builds from the same input.

#include <gumbo.h>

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

// Builds the tree of `input` into `sink`. False when it gave up part way: what the sink was given
// is then to be thrown away.
bool build_tree(std::string_view input, TreeSink& sink);

}  // namespace lumarth::mail::html
