/*
 * Turns a parsed template tree back into template source and locates nodes within it. Each node
 * type's WriteTo appends its own text to one shared output string and recurses into its children,
 * so rendering a tree is a single pass over one buffer, which String wraps for a whole subtree.
 * LocationOf converts a node's byte offset into a line and column, which ErrorLocation prefixes
 * with the parse name, and IsEmptyTree tells whether a tree holds nothing but comments and blank
 * text.
 */
#include "lib/tmpl/ast.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"

#include <algorithm>

namespace ostrel::tmpl {
namespace {

// ["A", "B"] joined with '.' gives "A.B"; an empty list writes nothing.
void writeJoined(std::string& out, const std::vector<std::string>& parts, char sep) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
}

// A parenthesised pipeline used as an operand prints with its parentheses.
void writeOperand(std::string& out, const Node& n) {
  // Only a pipeline node gets parentheses; identifiers, fields and literals print bare.
  if (n.type == NodeType::Pipe) {
    out += '(';
    n.WriteTo(out);
    out += ')';
    return;
  }
  n.WriteTo(out);
}

} // namespace

std::string Node::String() const {
  std::string out;
  WriteTo(out);
  return out;
}

void ListNode::WriteTo(std::string& out) const {
  for (const auto& n : nodes) {
    n->WriteTo(out);
  }
}

void TextNode::WriteTo(std::string& out) const {
  out += text;
}

void CommentNode::WriteTo(std::string& out) const {
  out += "{{";
  out += text;
  out += "}}";
}

void VariableNode::WriteTo(std::string& out) const {
  writeJoined(out, ident, '.');
}

void CommandNode::WriteTo(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    writeOperand(out, *args[i]);
  }
}

void PipeNode::WriteTo(std::string& out) const {
  // Declared variables come first, comma-separated, then the commands joined by " | ", as in "$x
  // := .A | len".
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      decl[i]->WriteTo(out);
    }
    // Assignments print as declarations too: error messages have always shown them that way.
    out += " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) {
      out += " | ";
    }
    cmds[i]->WriteTo(out);
  }
}

void ActionNode::WriteTo(std::string& out) const {
  out += "{{";
  pipe->WriteTo(out);
  out += "}}";
}

void IdentifierNode::WriteTo(std::string& out) const {
  out += ident;
}

void DotNode::WriteTo(std::string& out) const {
  out += '.';
}

void NilNode::WriteTo(std::string& out) const {
  out += "nil";
}

// Each identifier gets its own leading dot: ["A", "B"] prints ".A.B".
void FieldNode::WriteTo(std::string& out) const {
  for (const auto& id : ident) {
    out += '.';
    out += id;
  }
}

void ChainNode::WriteTo(std::string& out) const {
  writeOperand(out, *node);
  for (const auto& f : field) {
    out += '.';
    out += f;
  }
}

void BoolNode::WriteTo(std::string& out) const {
  out += value ? "true" : "false";
}

void NumberNode::WriteTo(std::string& out) const {
  out += text;
}

void StringNode::WriteTo(std::string& out) const {
  out += quoted;
}

void BranchNode::WriteTo(std::string& out) const {
  out += "{{";
  // Any node type other than If and Range prints as "with".
  switch (type) {
  case NodeType::If:
    out += "if";
    break;
  case NodeType::Range:
    out += "range";
    break;
  default:
    out += "with";
    break;
  }
  out += ' ';
  pipe->WriteTo(out);
  out += "}}";
  list->WriteTo(out);
  if (elseList) {
    out += "{{else}}";
    elseList->WriteTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::WriteTo(std::string& out) const {
  out += "{{template ";
  // The name is printed as a Go-quoted string, for example {{template "x" .}}.
  out += GoQuote(name);
  if (pipe) {
    out += ' ';
    pipe->WriteTo(out);
  }
  out += "}}";
}

void BreakNode::WriteTo(std::string& out) const {
  out += "{{break}}";
}

void ContinueNode::WriteTo(std::string& out) const {
  out += "{{continue}}";
}

SourceLocation LocationOf(std::string_view text, Pos pos) {
  std::string_view before = text.substr(0, std::min<std::size_t>(pos, text.size()));
  SourceLocation loc;
  loc.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  loc.col = nl == std::string_view::npos ? before.size() : before.size() - (nl + 1);
  return loc;
}

std::string Tree::ErrorLocation(const Node& n) const {
  const SourceLocation loc = LocationOf(text ? std::string_view(*text) : std::string_view(), n.pos);
  return parseName + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.col);
}

bool IsEmptyTree(const Node* n) {
  if (n == nullptr) {
    return true;
  }
  // A null node, a comment, text of only white space, and a list whose every child is empty (an
  // empty list included) count as empty; every other node, an action for one, does not.
  switch (n->type) {
  case NodeType::Comment:
    return true;
  case NodeType::List:
    return std::ranges::all_of(static_cast<const ListNode*>(n)->nodes,
                               [](const auto& c) { return IsEmptyTree(c.get()); });
  case NodeType::Text: {
    // Go's bytes.TrimSpace: ASCII white space plus the Unicode spaces.
    const std::string& t = static_cast<const TextNode*>(n)->text;
    return TrimSpace(t).empty();
  }
  default:
    return false;
  }
}

} // namespace ostrel::tmpl
