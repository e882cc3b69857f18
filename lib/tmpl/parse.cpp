#include "lib/tmpl/parse.hpp"

#include "lib/base/quote.hpp"
#include "lib/tmpl/lex.hpp"

#include <fmt/format.h>

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::tmpl {
namespace {

std::vector<std::string> splitDots(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    out.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) {
      return out;
    }
    s.remove_prefix(dot + 1);
  }
}

// What textOrAction found: a node, or an {{end}} or {{else}} that closes the enclosing list.
enum class Closer { None, End, Else };

struct Step {
  std::unique_ptr<Node> node;
  Closer closer = Closer::None;
  Pos pos = 0; // of the closer

  std::string CloserText() const { return closer == Closer::End ? "{{end}}" : "{{else}}"; }
};

struct ListEnd {
  std::unique_ptr<ListNode> list;
  Step next;
};

struct Control {
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;
};

// The state one template body is parsed with. A define or block body starts afresh: no
// variables but "$", not inside a range, no action open.
struct Scope {
  std::string name;
  std::vector<std::string_view> vars{"$"};
  int rangeDepth = 0;
  int actionLine = 0;
};

// A recursive-descent parser over the lexer's items with three items of look-ahead. It stops at
// the first error: every step checks failed() after anything that can fail and unwinds.
class Parser {
public:
  Parser(std::string_view name, std::string_view text, const ParseOptions& options)
      : options_(options),
        text_(std::make_shared<const std::string>(text)),
        parseName_(name),
        lex_(*text_, lexOptions(options)) {
    scope_.name = parseName_;
    countVars();
  }

  Result<std::map<std::string, Tree>> Run() {
    std::unique_ptr<ListNode> root = parseTop();
    if (!failed()) {
      add(std::move(root));
    }
    if (failed()) {
      return Fail(err_);
    }
    return std::move(treeSet_);
  }

private:
  static LexOptions lexOptions(const ParseOptions& o) {
    LexOptions lo;
    lo.leftDelim = o.leftDelim;
    lo.rightDelim = o.rightDelim;
    lo.emitComments = o.keepComments;
    lo.breakIsKeyword = !(o.hasFunction && o.hasFunction("break"));
    lo.continueIsKeyword = !(o.hasFunction && o.hasFunction("continue"));
    return lo;
  }

  // Token stream.

  Item next() {
    if (peekCount_ > 0) {
      --peekCount_;
    } else {
      token_[0] = lex_.NextItem();
    }
    return token_[peekCount_];
  }

  void backup() { ++peekCount_; }

  void backup2(const Item& t1) {
    token_[1] = t1;
    peekCount_ = 2;
  }

  // Pushes back t1 then t2 (t2 comes out first); the zeroth token is already in place.
  void backup3(const Item& t2, const Item& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peekCount_ = 3;
  }

  Item peek() {
    if (peekCount_ > 0) {
      return token_[peekCount_ - 1];
    }
    peekCount_ = 1;
    token_[0] = lex_.NextItem();
    return token_[0];
  }

  Item nextNonSpace() {
    Item token;
    do {
      token = next();
    } while (token.type == ItemType::Space);
    return token;
  }

  Item peekNonSpace() {
    Item token = nextNonSpace();
    backup();
    return token;
  }

  // Errors.

  bool failed() const { return static_cast<bool>(err_); }

  // Only the first error counts; the line is that of the latest item read.
  void errorf(std::string_view msg) {
    if (!failed()) {
      err_ = NewError(fmt::format("template: {}:{}: {}", parseName_, token_[0].line, msg));
    }
  }

  void unexpected(const Item& token, std::string_view context) {
    if (token.type == ItemType::Error) {
      std::string extra;
      if (scope_.actionLine != 0 && scope_.actionLine != token.line) {
        extra = fmt::format(" in action started at {}:{}", parseName_, scope_.actionLine);
        if (token.val.ends_with(" action")) {
          extra.erase(0, std::string_view(" in action").size()); // not "action in action"
        }
      }
      errorf(token.String() + extra);
      return;
    }
    errorf(fmt::format("unexpected {} in {}", token.String(), context));
  }

  Item expect(ItemType expected, std::string_view context) {
    Item token = nextNonSpace();
    if (token.type != expected) {
      unexpected(token, context);
    }
    return token;
  }

  // Nesting of blocks and parenthesised pipelines recurses; refuse input deeper than allowed.
  bool enter() {
    if (depth_ >= options_.maxDepth) {
      errorf(fmt::format("exceeded maximum nesting depth ({})", options_.maxDepth));
      return false;
    }
    ++depth_;
    return true;
  }

  void leave() { --depth_; }

  // Variables. A count per name keeps lookups constant-time however many are declared.

  void countVars() {
    varCount_.clear();
    for (const std::string_view v : scope_.vars) {
      ++varCount_[v];
    }
  }

  void pushVar(std::string_view v) {
    scope_.vars.push_back(v);
    ++varCount_[v];
  }

  void popVars(std::size_t n) {
    while (scope_.vars.size() > n) {
      const auto it = varCount_.find(scope_.vars.back());
      if (--it->second == 0) {
        varCount_.erase(it);
      }
      scope_.vars.pop_back();
    }
  }

  // Runs body with a fresh scope for a define or block named name, then restores the current one.
  template <class F>
  void withScope(std::string name, F body) {
    Scope saved = std::move(scope_);
    scope_ = Scope{};
    scope_.name = std::move(name);
    countVars();
    body();
    scope_ = std::move(saved);
    countVars();
  }

  // Trees.

  void add(std::unique_ptr<ListNode> root) {
    const auto it = treeSet_.find(scope_.name);
    if (it == treeSet_.end() || IsEmptyTree(it->second.root.get())) {
      treeSet_.insert_or_assign(scope_.name, Tree{scope_.name, parseName_, std::move(root), text_});
      return;
    }
    if (!IsEmptyTree(root.get())) {
      errorf(fmt::format("template: multiple definition of template {}", GoQuote(scope_.name)));
    }
  }

  // The top level: a list like any other, but also the only place {{define}} may appear.
  std::unique_ptr<ListNode> parseTop() {
    auto root = std::make_unique<ListNode>(peek().pos);
    while (!failed() && peek().type != ItemType::Eof) {
      if (peek().type == ItemType::LeftDelim) {
        const Item delim = next();
        if (nextNonSpace().type == ItemType::Define) {
          parseDefinition();
          continue;
        }
        backup2(delim);
      }
      Step s = textOrAction();
      if (failed()) {
        break;
      }
      if (s.closer != Closer::None) {
        errorf("unexpected " + s.CloserText());
        break;
      }
      root->nodes.push_back(std::move(s.node));
    }
    return root;
  }

  // {{define "name"}} body {{end}}; the keyword has been read.
  void parseDefinition() {
    constexpr std::string_view context = "define clause";
    const Item nameItem = nextNonSpace();
    if (nameItem.type != ItemType::String && nameItem.type != ItemType::RawString) {
      unexpected(nameItem, context);
      return;
    }
    Result<std::string> name = UnquoteString(nameItem.val);
    if (!name) {
      errorf(name.error().Text());
      return;
    }
    withScope(std::move(*name), [&] {
      expect(ItemType::RightDelim, context);
      if (failed()) {
        return;
      }
      ListEnd le = itemList();
      if (failed()) {
        return;
      }
      if (le.next.closer != Closer::End) {
        errorf(fmt::format("unexpected {} in {}", le.next.CloserText(), context));
        return;
      }
      add(std::move(le.list));
    });
  }

  // textOrAction* up to an {{end}} or {{else}}, which is returned beside the list.
  ListEnd itemList() {
    ListEnd le;
    le.list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (!failed() && peekNonSpace().type != ItemType::Eof) {
      Step s = textOrAction();
      if (failed()) {
        return le;
      }
      if (s.closer != Closer::None) {
        le.next = std::move(s);
        return le;
      }
      le.list->nodes.push_back(std::move(s.node));
    }
    errorf("unexpected EOF");
    return le;
  }

  Step textOrAction() {
    const Item token = nextNonSpace();
    switch (token.type) {
    case ItemType::Text:
      return Step{std::make_unique<TextNode>(token.pos, std::string(token.val))};
    case ItemType::LeftDelim: {
      scope_.actionLine = token.line;
      Step s = action();
      scope_.actionLine = 0;
      return s;
    }
    case ItemType::Comment:
      return Step{std::make_unique<CommentNode>(token.pos, std::string(token.val))};
    default:
      unexpected(token, "input");
      return {};
    }
  }

  // A control keyword, or a pipeline to print. The left delimiter has been read.
  Step action() {
    const Item token = nextNonSpace();
    switch (token.type) {
    case ItemType::Block:
      return Step{blockControl()};
    case ItemType::Break:
    case ItemType::Continue:
      return Step{breakOrContinue(token)};
    case ItemType::Else:
      return elseControl();
    case ItemType::End: {
      const Item delim = expect(ItemType::RightDelim, "end");
      return Step{nullptr, Closer::End, delim.pos};
    }
    case ItemType::If:
      return Step{ifControl()};
    case ItemType::Range:
      return Step{branchControl(NodeType::Range, "range")};
    case ItemType::Template:
      return Step{templateControl()};
    case ItemType::With:
      return Step{branchControl(NodeType::With, "with")};
    default:
      break;
    }
    backup();
    const Item first = peek();
    // Variables declared here stay until the end of the enclosing block.
    std::unique_ptr<PipeNode> pipe = pipeline("command", ItemType::RightDelim);
    if (failed()) {
      return {};
    }
    return Step{std::make_unique<ActionNode>(first.pos, first.line, std::move(pipe))};
  }

  std::unique_ptr<Node> breakOrContinue(const Item& keyword) {
    const bool isBreak = keyword.type == ItemType::Break;
    const std::string_view name = isBreak ? "{{break}}" : "{{continue}}";
    const Item token = nextNonSpace();
    if (token.type != ItemType::RightDelim) {
      unexpected(token, name);
      return nullptr;
    }
    if (scope_.rangeDepth == 0) {
      errorf(fmt::format("{} outside {{{{range}}}}", name));
      return nullptr;
    }
    if (isBreak) {
      return std::make_unique<BreakNode>(keyword.pos, keyword.line);
    }
    return std::make_unique<ContinueNode>(keyword.pos, keyword.line);
  }

  // {{else}} or the "else" of {{else if ...}}; in the latter the "if" is left unread.
  Step elseControl() {
    const Item ahead = peekNonSpace();
    if (ahead.type == ItemType::If) {
      return Step{nullptr, Closer::Else, ahead.pos};
    }
    const Item token = expect(ItemType::RightDelim, "else");
    return Step{nullptr, Closer::Else, token.pos};
  }

  // The pipeline, body and else body of if, range or with; the keyword has been read.
  Control parseControl(bool allowElseIf, std::string_view context) {
    Control c;
    if (!enter()) {
      return c;
    }
    const std::size_t varsBefore = scope_.vars.size();
    parseControlBody(c, allowElseIf, context);
    popVars(varsBefore);
    leave();
    return c;
  }

  void parseControlBody(Control& c, bool allowElseIf, std::string_view context) {
    const bool isRange = context == "range";
    c.pipe = pipeline(context, ItemType::RightDelim);
    if (failed()) {
      return;
    }
    if (isRange) {
      ++scope_.rangeDepth;
    }
    ListEnd body = itemList();
    if (isRange) {
      --scope_.rangeDepth;
    }
    if (failed()) {
      return;
    }
    c.list = std::move(body.list);
    if (body.next.closer != Closer::Else) {
      return;
    }
    // {{if a}}..{{else if b}}..{{end}} reads as {{if a}}..{{else}}{{if b}}..{{end}}{{end}}: the
    // nested if consumes the only {{end}}.
    if (allowElseIf && peek().type == ItemType::If) {
      next();
      c.elseList = std::make_unique<ListNode>(body.next.pos);
      std::unique_ptr<Node> nested = ifControl();
      if (!failed()) {
        c.elseList->nodes.push_back(std::move(nested));
      }
      return;
    }
    ListEnd elseBody = itemList();
    if (failed()) {
      return;
    }
    if (elseBody.next.closer != Closer::End) {
      errorf("expected end; found " + elseBody.next.CloserText());
      return;
    }
    c.elseList = std::move(elseBody.list);
  }

  std::unique_ptr<Node> ifControl() { return branchControl(NodeType::If, "if"); }

  std::unique_ptr<Node> branchControl(NodeType type, std::string_view context) {
    Control c = parseControl(type == NodeType::If, context);
    if (failed()) {
      return nullptr;
    }
    const Pos pos = c.pipe->pos;
    const int line = c.pipe->line;
    switch (type) {
    case NodeType::If:
      return std::make_unique<IfNode>(
          pos, line, std::move(c.pipe), std::move(c.list), std::move(c.elseList));
    case NodeType::Range:
      return std::make_unique<RangeNode>(
          pos, line, std::move(c.pipe), std::move(c.list), std::move(c.elseList));
    default:
      return std::make_unique<WithNode>(
          pos, line, std::move(c.pipe), std::move(c.list), std::move(c.elseList));
    }
  }

  // {{block "name" pipeline}} body {{end}}: defines the template and invokes it in place.
  std::unique_ptr<Node> blockControl() {
    constexpr std::string_view context = "block clause";
    const Item token = nextNonSpace();
    std::string name = templateName(token, context);
    if (failed()) {
      return nullptr;
    }
    std::unique_ptr<PipeNode> pipe = pipeline(context, ItemType::RightDelim);
    if (failed() || !enter()) {
      return nullptr;
    }
    // The body is a template of its own with its own look-ahead; an error about how it ended
    // is reported against the block's own action, the last item read before the body.
    const Item blockLast = token_[0];
    withScope(name, [&] {
      ListEnd le = itemList();
      if (failed()) {
        return;
      }
      if (le.next.closer != Closer::End) {
        token_[0] = blockLast;
        errorf(fmt::format("unexpected {} in {}", le.next.CloserText(), context));
        return;
      }
      add(std::move(le.list));
    });
    leave();
    if (failed()) {
      return nullptr;
    }
    return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
  }

  // {{template "name"}} or {{template "name" pipeline}}.
  std::unique_ptr<Node> templateControl() {
    constexpr std::string_view context = "template clause";
    const Item token = nextNonSpace();
    std::string name = templateName(token, context);
    if (failed()) {
      return nullptr;
    }
    std::unique_ptr<PipeNode> pipe;
    if (nextNonSpace().type != ItemType::RightDelim) {
      backup();
      pipe = pipeline(context, ItemType::RightDelim);
      if (failed()) {
        return nullptr;
      }
    }
    return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
  }

  std::string templateName(const Item& token, std::string_view context) {
    if (token.type != ItemType::String && token.type != ItemType::RawString) {
      unexpected(token, context);
      return {};
    }
    Result<std::string> s = UnquoteString(token.val);
    if (!s) {
      errorf(s.error().Text());
      return {};
    }
    return std::move(*s);
  }

  // declarations? command ('|' command)*, up to `end` (a right delimiter or parenthesis).
  std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end) {
    const Item first = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
    if (!declarations(*pipe, context)) {
      return nullptr;
    }
    for (;;) {
      const Item token = nextNonSpace();
      if (token.type == end) {
        checkPipeline(*pipe, context);
        if (failed()) {
          return nullptr;
        }
        return pipe;
      }
      switch (token.type) {
      case ItemType::Bool:
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Dot:
      case ItemType::Field:
      case ItemType::Identifier:
      case ItemType::Number:
      case ItemType::Nil:
      case ItemType::RawString:
      case ItemType::String:
      case ItemType::Variable:
      case ItemType::LeftParen: {
        backup();
        std::unique_ptr<CommandNode> cmd = command();
        if (failed()) {
          return nullptr;
        }
        pipe->cmds.push_back(std::move(cmd));
        break;
      }
      default:
        unexpected(token, context);
        return nullptr;
      }
    }
  }

  // "$x :=", "$x =", and in a range "$i, $e :=". Telling "$x := 1" from "$x | f" takes
  // three items of look-ahead, since a space is an item of its own.
  bool declarations(PipeNode& pipe, std::string_view context) {
    for (;;) {
      const Item v = peekNonSpace();
      if (v.type != ItemType::Variable) {
        return true;
      }
      next();
      const Item afterVariable = peek();
      const Item ahead = peekNonSpace();
      if (ahead.type == ItemType::Assign || ahead.type == ItemType::Declare) {
        pipe.isAssign = ahead.type == ItemType::Assign;
        nextNonSpace();
        pipe.decl.push_back(std::make_unique<VariableNode>(v.pos, splitDots(v.val)));
        pushVar(v.val);
        return true;
      }
      if (ahead.type == ItemType::Char && ahead.val == ",") {
        nextNonSpace();
        pipe.decl.push_back(std::make_unique<VariableNode>(v.pos, splitDots(v.val)));
        pushVar(v.val);
        if (context == "range" && pipe.decl.size() < 2) {
          const ItemType t = peekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) {
            continue; // the second variable of a range
          }
          errorf("range can only initialize variables");
          return false;
        }
        errorf(fmt::format("too many declarations in {}", context));
        return false;
      }
      if (afterVariable.type == ItemType::Space) {
        backup3(v, afterVariable);
      } else {
        backup2(v);
      }
      return true;
    }
  }

  void checkPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) {
      errorf(fmt::format("missing value for {}", context));
      return;
    }
    // Only the first stage may be a plain operand: the others receive the previous result.
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::Bool:
      case NodeType::Dot:
      case NodeType::Nil:
      case NodeType::Number:
      case NodeType::String:
        errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
        return;
      default:
        break;
      }
    }
  }

  // Space-separated operands up to a '|' (consumed) or a closing delimiter (left unread).
  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace(); // skip leading spaces
      std::unique_ptr<Node> op = operand();
      if (failed()) {
        return nullptr;
      }
      if (op) {
        cmd->args.push_back(std::move(op));
      }
      const Item token = next();
      if (token.type == ItemType::Space) {
        continue;
      }
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        backup();
      } else if (token.type != ItemType::Pipe) {
        unexpected(token, "operand");
        return nullptr;
      }
      break;
    }
    if (cmd->args.empty()) {
      errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  // A term and the fields after it: .A.B, $x.A, (pipe).A, fn.A. Null when no term follows.
  std::unique_ptr<Node> operand() {
    std::unique_ptr<Node> node = term();
    if (!node || peek().type != ItemType::Field) {
      return node;
    }
    auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
    while (peek().type == ItemType::Field) {
      chain->field.emplace_back(next().val.substr(1));
    }
    switch (node->type) {
    case NodeType::Field:
    case NodeType::Variable: {
      // A field or variable simply grows longer.
      std::string whole = node->String();
      for (const auto& f : chain->field) {
        whole += '.';
        whole += f;
      }
      if (node->type == NodeType::Field) {
        return std::make_unique<FieldNode>(chain->pos,
                                           splitDots(std::string_view(whole).substr(1)));
      }
      return std::make_unique<VariableNode>(chain->pos, splitDots(whole));
    }
    case NodeType::Bool:
    case NodeType::String:
    case NodeType::Number:
    case NodeType::Nil:
    case NodeType::Dot:
      errorf(fmt::format("unexpected . after term {}", GoQuote(node->String())));
      return nullptr;
    default:
      chain->node = std::move(node);
      return chain;
    }
  }

  std::unique_ptr<Node> term() {
    const Item token = nextNonSpace();
    switch (token.type) {
    case ItemType::Identifier:
      if (options_.hasFunction && !options_.hasFunction(token.val)) {
        errorf(fmt::format("function {} not defined", GoQuote(token.val)));
        return nullptr;
      }
      return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
    case ItemType::Dot:
      return std::make_unique<DotNode>(token.pos);
    case ItemType::Nil:
      return std::make_unique<NilNode>(token.pos);
    case ItemType::Variable:
      return useVar(token);
    case ItemType::Field:
      return std::make_unique<FieldNode>(token.pos, splitDots(token.val.substr(1)));
    case ItemType::Bool:
      return std::make_unique<BoolNode>(token.pos, token.val == "true");
    case ItemType::CharConstant:
    case ItemType::Complex:
    case ItemType::Number: {
      auto n = std::make_unique<NumberNode>(token.pos, std::string(token.val));
      if (const Error e = ReadNumber(*n, token.type)) {
        errorf(e.Text());
        return nullptr;
      }
      return n;
    }
    case ItemType::LeftParen: {
      if (!enter()) {
        return nullptr;
      }
      std::unique_ptr<PipeNode> pipe = pipeline("parenthesized pipeline", ItemType::RightParen);
      leave();
      return pipe;
    }
    case ItemType::String:
    case ItemType::RawString: {
      Result<std::string> s = UnquoteString(token.val);
      if (!s) {
        errorf(s.error().Text());
        return nullptr;
      }
      return std::make_unique<StringNode>(token.pos, std::string(token.val), std::move(*s));
    }
    default:
      backup();
      return nullptr;
    }
  }

  std::unique_ptr<Node> useVar(const Item& token) {
    auto v = std::make_unique<VariableNode>(token.pos, splitDots(token.val));
    if (!varCount_.contains(v->ident[0])) {
      errorf(fmt::format("undefined variable {}", GoQuote(v->ident[0])));
      return nullptr;
    }
    return v;
  }

  const ParseOptions& options_;
  std::shared_ptr<const std::string> text_;
  std::string parseName_;
  Lexer lex_;
  std::array<Item, 3> token_{};
  int peekCount_ = 0;
  Scope scope_;
  std::unordered_map<std::string_view, int> varCount_; // names in scope_.vars, with their counts
  std::size_t depth_ = 0;
  std::map<std::string, Tree> treeSet_;
  Error err_;
};

} // namespace

Result<std::map<std::string, Tree>>
Parse(std::string_view name, std::string_view text, const ParseOptions& options) {
  Parser p(name, text, options);
  return p.Run();
}

} // namespace ostrel::tmpl
