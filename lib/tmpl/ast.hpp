// Parse trees of the template language: the node set, trees and their source positions.
//
// Nodes are built once by Parse and never changed afterwards, so one tree may be executed by
// many threads at once. Each node owns its children; a Tree shares its root and its source text
// so that copies of a Tree (one per template in a set) are cheap and outlive the parse.
// Every node prints back to the source form the language's own error messages quote
// ("index .Tags 5", "{{template \"nope\"}}").
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmpl {

// Byte offset of a node in the text it was parsed from.
using Pos = std::size_t;

enum class NodeType {
  Text,       // plain text
  Action,     // a non-control action such as a field evaluation
  Bool,       // a boolean constant
  Chain,      // a term followed by field accesses: (pipe).A.B
  Command,    // one stage of a pipeline
  Dot,        // the cursor, "."
  Field,      // .A.B
  Identifier, // a function name
  If,
  List,     // a sequence of nodes
  Nil,      // the untyped nil constant
  Number,   // a numeric constant
  Pipe,     // a pipeline of commands, with its declarations
  Range,    // a range action
  String,   // a string constant
  Template, // a template invocation
  Variable, // $x.A.B
  With,
  Comment, // kept only when the parse asks for comments
  Break,
  Continue,
};

class Node {
public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  // The node's source form, as the language's error messages print it.
  std::string String() const;

  // Appends the source form to out.
  virtual void WriteTo(std::string& out) const = 0;

  const NodeType type;
  const Pos pos;

protected:
  Node(NodeType t, Pos p) : type(t), pos(p) {}
};

struct ListNode final : Node {
  explicit ListNode(Pos p) : Node(NodeType::List, p) {}

  void WriteTo(std::string& out) const override;

  std::vector<std::unique_ptr<Node>> nodes; // in source order
};

struct TextNode final : Node {
  TextNode(Pos p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}

  void WriteTo(std::string& out) const override;

  std::string text; // may span lines; already trimmed by trim markers
};

struct CommentNode final : Node {
  CommentNode(Pos p, std::string t) : Node(NodeType::Comment, p), text(std::move(t)) {}

  void WriteTo(std::string& out) const override;

  std::string text; // with its "/*" and "*/"
};

// $x, or $x.A.B: ident holds "$x", "A", "B". "$" alone is the data passed to the execution.
struct VariableNode final : Node {
  VariableNode(Pos p, std::vector<std::string> i)
      : Node(NodeType::Variable, p), ident(std::move(i)) {}

  void WriteTo(std::string& out) const override;

  std::vector<std::string> ident;
};

struct CommandNode final : Node {
  explicit CommandNode(Pos p) : Node(NodeType::Command, p) {}

  void WriteTo(std::string& out) const override;

  // Identifier, Field, Chain, Variable, Dot, Nil, Bool, Number, String or Pipe (a parenthesised
  // pipeline) nodes, in source order.
  std::vector<std::unique_ptr<Node>> args;
};

struct PipeNode final : Node {
  PipeNode(Pos p, int l) : Node(NodeType::Pipe, p), line(l) {}

  void WriteTo(std::string& out) const override;

  int line;              // 1-based line of the pipeline's first token
  bool isAssign = false; // the variables are assigned ("="), not declared (":=")
  std::vector<std::unique_ptr<VariableNode>> decl; // declared or assigned variables, in order
  std::vector<std::unique_ptr<CommandNode>> cmds;  // the stages, in order; never empty
};

struct ActionNode final : Node {
  ActionNode(Pos p, int l, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::Action, p), line(l), pipe(std::move(pi)) {}

  void WriteTo(std::string& out) const override;

  int line;
  std::unique_ptr<PipeNode> pipe;
};

// A function name; checked at parse time when the parse is given a function lookup.
struct IdentifierNode final : Node {
  IdentifierNode(Pos p, std::string i) : Node(NodeType::Identifier, p), ident(std::move(i)) {}

  void WriteTo(std::string& out) const override;

  std::string ident;
};

struct DotNode final : Node {
  explicit DotNode(Pos p) : Node(NodeType::Dot, p) {}

  void WriteTo(std::string& out) const override;
};

struct NilNode final : Node {
  explicit NilNode(Pos p) : Node(NodeType::Nil, p) {}

  void WriteTo(std::string& out) const override;
};

// .A.B: ident holds "A", "B".
struct FieldNode final : Node {
  FieldNode(Pos p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}

  void WriteTo(std::string& out) const override;

  std::vector<std::string> ident;
};

// A term followed by field accesses, where the term is not itself a field or variable:
// (pipeline).A.B or fn.A (node is the Pipe or Identifier; field holds "A", "B").
struct ChainNode final : Node {
  ChainNode(Pos p, std::unique_ptr<Node> n) : Node(NodeType::Chain, p), node(std::move(n)) {}

  void WriteTo(std::string& out) const override;

  std::unique_ptr<Node> node;
  std::vector<std::string> field;
};

struct BoolNode final : Node {
  BoolNode(Pos p, bool v) : Node(NodeType::Bool, p), value(v) {}

  void WriteTo(std::string& out) const override;

  bool value;
};

// A numeric constant with every reading of it the language allows: "1" is an int, a uint and a
// float at once; the context it is used in picks one. A char constant ('a') is a number too.
struct NumberNode final : Node {
  NumberNode(Pos p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}

  void WriteTo(std::string& out) const override;

  bool isInt = false;     // has a signed integer value
  bool isUint = false;    // has an unsigned integer value
  bool isFloat = false;   // has a floating-point value
  bool isComplex = false; // is complex (has an imaginary part in its text)
  std::int64_t intValue = 0;
  std::uint64_t uintValue = 0;
  double floatValue = 0;
  std::complex<double> complexValue;
  std::string text; // as written in the source
};

struct StringNode final : Node {
  StringNode(Pos p, std::string q, std::string t)
      : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}

  void WriteTo(std::string& out) const override;

  std::string quoted; // as written, with its quotes
  std::string text;   // the value after unquoting
};

// The common shape of if, range and with.
struct BranchNode : Node {
  void WriteTo(std::string& out) const override;

  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;     // runs when the pipeline's value is non-empty
  std::unique_ptr<ListNode> elseList; // runs otherwise; null when there is no {{else}}

protected:
  BranchNode(NodeType t,
             Pos p,
             int l,
             std::unique_ptr<PipeNode> pi,
             std::unique_ptr<ListNode> li,
             std::unique_ptr<ListNode> el)
      : Node(t, p), line(l), pipe(std::move(pi)), list(std::move(li)), elseList(std::move(el)) {}
};

// {{if p}}..{{else if q}}..{{end}} is stored as an if whose elseList holds one nested if.
struct IfNode final : BranchNode {
  IfNode(Pos p,
         int l,
         std::unique_ptr<PipeNode> pi,
         std::unique_ptr<ListNode> li,
         std::unique_ptr<ListNode> el)
      : BranchNode(NodeType::If, p, l, std::move(pi), std::move(li), std::move(el)) {}
};

// pipe->decl holds zero, one (the element) or two (index or key, then element) variables.
struct RangeNode final : BranchNode {
  RangeNode(Pos p,
            int l,
            std::unique_ptr<PipeNode> pi,
            std::unique_ptr<ListNode> li,
            std::unique_ptr<ListNode> el)
      : BranchNode(NodeType::Range, p, l, std::move(pi), std::move(li), std::move(el)) {}
};

struct WithNode final : BranchNode {
  WithNode(Pos p,
           int l,
           std::unique_ptr<PipeNode> pi,
           std::unique_ptr<ListNode> li,
           std::unique_ptr<ListNode> el)
      : BranchNode(NodeType::With, p, l, std::move(pi), std::move(li), std::move(el)) {}
};

// {{template "name" pipe}}; also what a {{block}} leaves in place of its body.
struct TemplateNode final : Node {
  TemplateNode(Pos p, int l, std::string n, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pi)) {}

  void WriteTo(std::string& out) const override;

  int line;
  std::string name;               // unquoted
  std::unique_ptr<PipeNode> pipe; // null when no argument was given (dot is then nil)
};

struct BreakNode final : Node {
  BreakNode(Pos p, int l) : Node(NodeType::Break, p), line(l) {}

  void WriteTo(std::string& out) const override;

  int line;
};

struct ContinueNode final : Node {
  ContinueNode(Pos p, int l) : Node(NodeType::Continue, p), line(l) {}

  void WriteTo(std::string& out) const override;

  int line;
};

// Where a node sits in its source, for error messages.
struct SourceLocation {
  int line = 1;        // 1-based
  std::size_t col = 0; // 0-based byte offset within the line
};

// The line and column of byte offset pos in text (pos is clamped to the text's size).
SourceLocation LocationOf(std::string_view text, Pos pos);

// One parsed template: the top-level one of a parse or one {{define}}/{{block}} of it.
struct Tree {
  std::string name;      // the template's name
  std::string parseName; // the name of the top-level template of the parse, for messages
  std::shared_ptr<const ListNode> root;
  std::shared_ptr<const std::string> text; // the whole text of the parse

  // "parseName:line:col" for a node of this tree, as execution errors print it.
  std::string ErrorLocation(const Node& n) const;
};

// Whether n holds nothing but white-space text and comments (null counts as empty). Such a body
// never replaces a non-empty definition of the same name.
bool IsEmptyTree(const Node* n);

} // namespace ostrel::tmpl
