/*
 * Runs a parsed template tree against a data value and appends the output to a caller's string.
 * ExecuteTree sets up a State with the top template's tree, its name and a variable stack holding
 * "$", then walk descends the nodes. Text nodes are written; actions evaluate pipelines through
 * evalCommand, evalField, evalFunction and evalCall; if, with, range and template nodes push and
 * pop variables around their bodies. The first error anywhere is thrown as ExecAbort, located at
 * the node most recently recorded by at, and ExecuteTree turns it into the returned Error. Limits
 * from the environment bound output bytes, steps, stack bytes and template nesting.
 */
#include "lib/tmpl/exec.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmpl/fmt.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <span>

namespace ostrel::tmpl {

namespace {

// An execution error on its way out of a deeply nested walk. It is thrown and caught only inside
// this file (ExecuteTree catches it): the language stops at the first error wherever it happens,
// and unwinding once is both simpler and cheaper than checking a result at every node.
struct ExecAbort {
  // Already a complete message, location included, when it is thrown.
  Error err;
};

// Break and Continue travel back up through walk until the enclosing range consumes them; if and
// with pass them along.
enum class Flow { Normal, Break, Continue };

using Args = std::span<const std::unique_ptr<Node>>;

// A name counts as exported when its first rune has a different lowercase form, that is, when it
// is uppercase. "Name" is exported; "name", "_x" and the empty name are not.
bool isExported(std::string_view name) {
  DecodedRune d = DecodeRune(name);
  if (d.size == 0) {
    return false;
  }
  return LowerRune(d.rune) != d.rune;
}

// A null type, meaning no declared parameter type, accepts nil. So does ReflectValueType, even
// though its kind is Struct.
bool canBeNil(const TypePtr& t) {
  if (!t) {
    return true;
  }
  switch (t->kind) {
  case Kind::Pointer:
  case Kind::Slice:
  case Kind::Map:
  case Kind::Interface:
  case Kind::Func:
    return true;
  case Kind::Struct:
    return SameType(t, ReflectValueType());
  default:
    return false;
  }
}

class State {
public:
  // outStart_ marks where this execution's text begins, so the output limit counts only the bytes
  // this run appends to out.
  State(std::string& out, const ExecEnv& env) : out_(out), outStart_(out.size()), env_(env) {}

  Flow walk(const Value& dot, const Node& node);
  [[noreturn, gnu::noinline, gnu::cold]] void errorf(std::string msg, Error cause = Error());

  // Formatting stays out of the walking functions' frames: template calls nest a thousand
  // levels deep, and every byte a frame holds is paid once per level.
  template <class... A>
  [[noreturn, gnu::noinline, gnu::cold]] void failf(fmt::format_string<A...> f, A&&... a) {
    errorf(fmt::format(f, std::forward<A>(a)...));
  }

  // The tree being run; errorf uses it to turn a node's byte offset into a line and column.
  const Tree* tree = nullptr;
  // Name of the template being run, quoted in error messages and switched by walkTemplate.
  std::string name;
  // All variable scopes on one stack. Lookups search from the back, so the latest declaration of a
  // name wins, and each block truncates the stack to the size it had on entry.
  std::vector<std::pair<std::string, Value>> vars;

private:
  // Records the node that errors are reported at. Evaluation steps call it first, so a message
  // names the innermost node being evaluated.
  void at(const Node* n) { node_ = n; }

  void write(std::string_view text);
  void step();
  void checkStack();

  // Kept out of walk, which recurses through every level of nesting, so that walk's frame
  // stays small.
  [[gnu::noinline]] Flow walkAction(const Value& dot, const ActionNode& a);
  [[gnu::noinline]] Flow walkIfOrWith(bool isWith, const Value& dot, const BranchNode& n);
  [[gnu::noinline]] Flow walkRange(const Value& dot, const RangeNode& r);
  [[gnu::noinline]] void walkTemplate(const Value& dot, const TemplateNode& t);
  void printValue(const Node& n, const Value& v);

  Value evalPipeline(const Value& dot, const PipeNode* pipe);
  Value evalCommand(const Value& dot, const CommandNode& cmd, const std::optional<Value>& final);
  void notAFunction(Args args, const std::optional<Value>& final);
  Value evalFieldNode(const Value& dot,
                      const FieldNode& field,
                      Args args,
                      const std::optional<Value>& final);
  Value evalChainNode(const Value& dot,
                      const ChainNode& chain,
                      Args args,
                      const std::optional<Value>& final);
  Value evalVariableNode(const Value& dot,
                         const VariableNode& v,
                         Args args,
                         const std::optional<Value>& final);
  Value evalFieldChain(const Value& dot,
                       Value receiver,
                       const Node& node,
                       std::span<const std::string> ident,
                       Args args,
                       const std::optional<Value>& final);
  Value evalField(const Value& dot,
                  const std::string& fieldName,
                  const Node& node,
                  Args args,
                  const std::optional<Value>& final,
                  const Value& receiver);
  Value evalFunction(const Value& dot,
                     const IdentifierNode& ident,
                     const Node& cmd,
                     Args args,
                     const std::optional<Value>& final);
  using Invoker = std::function<Result<Value>(std::span<const Value>)>;
  Value evalCall(const Value& dot,
                 const Signature& sig,
                 const Invoker& call,
                 bool isBuiltin,
                 const Node& node,
                 std::string_view name,
                 Args args,
                 const std::optional<Value>& final);
  Value evalArg(const Value& dot, const TypePtr& typ, const Node& n);
  Value evalEmptyInterface(const Value& dot, const Node& n);
  Value validateType(const Value& v, const TypePtr& typ);
  Value idealConstant(const NumberNode& n);

  Value varValue(const std::string& name);
  void setVar(const std::string& name, const Value& v);

  std::string& out_;
  std::size_t outStart_;
  const ExecEnv& env_;
  const Node* node_ = nullptr;
  // Frame address where the execution started; the stack grows down from it.
  std::uintptr_t stackBase_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Current nesting of template calls, checked against maxDepth in walkTemplate.
  int depth_ = 0;
  // Count of range iterations and template calls, checked in step.
  std::uint64_t steps_ = 0;
};

// Once a node and a tree are known, the message reads, for example, template: page:3:7: executing
// "page" at <.Name>: msg. Before that it reads template: page: msg. A non-empty cause is wrapped
// together with the text instead of being dropped.
void State::errorf(std::string msg, Error cause) {
  std::string text;
  if (node_ == nullptr || tree == nullptr) {
    text = fmt::format("template: {}: {}", name, msg);
  } else {
    text = fmt::format("template: {}: executing {} at <{}>: {}",
                       tree->ErrorLocation(*node_),
                       GoQuote(name),
                       node_->String(),
                       msg);
  }
  throw ExecAbort{cause ? WrapText(std::move(text), cause) : NewError(std::move(text))};
}

// Appends what still fits under maxOutput and then fails, so the output ends exactly at the limit.
// With a limit of 10, 8 bytes written and 5 to write, 2 bytes are appended before the error.
// std::min keeps the unsigned subtraction from going below zero.
void State::write(std::string_view text) {
  std::size_t written = out_.size() - outStart_;
  std::size_t max = env_.limits.maxOutput;
  if (text.size() > max - std::min(written, max)) {
    out_.append(text.substr(0, max - std::min(written, max)));
    failf("exceeded maximum output size ({} bytes)", max);
  }
  out_.append(text);
}

void State::step() {
  if (++steps_ > env_.limits.maxSteps) {
    failf("exceeded maximum number of steps ({})", env_.limits.maxSteps);
  }
}

// Measures the distance from the frame that created the State down to this frame. The first test
// keeps a frame above the base from producing a huge unsigned difference.
void State::checkStack() {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (stackBase_ > here && stackBase_ - here > env_.limits.maxStack) {
    failf("exceeded maximum nesting ({} bytes of stack)", env_.limits.maxStack);
  }
}

// The innermost matching variable wins, so an inner {{$x := 2}} shadows an outer $x until its
// block ends.
Value State::varValue(const std::string& n) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    if (it->first == n) {
      return it->second;
    }
  }
  failf("undefined variable: {}", n);
}

// Assignment with = changes the nearest existing variable and never declares one, so assigning an
// undeclared name fails.
void State::setVar(const std::string& n, const Value& v) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    if (it->first == n) {
      it->second = v;
      return;
    }
  }
  failf("undefined variable: {}", n);
}

// Only statement-level nodes arrive here. The switch hands each one to its handler and passes
// Break or Continue upward. at is called first, so an error raised during dispatch is located at
// this node.
Flow State::walk(const Value& dot, const Node& node) {
  at(&node);
  switch (node.type) {
  case NodeType::Action:
    return walkAction(dot, static_cast<const ActionNode&>(node));
  case NodeType::Break:
    return Flow::Break;
  case NodeType::Continue:
    return Flow::Continue;
  case NodeType::Comment:
    return Flow::Normal;
  case NodeType::If:
    return walkIfOrWith(false, dot, static_cast<const BranchNode&>(node));
  case NodeType::With:
    return walkIfOrWith(true, dot, static_cast<const BranchNode&>(node));
  case NodeType::List:
    // A list stops at the first break or continue and skips its remaining nodes, so the enclosing
    // range can act on it.
    for (const auto& child : static_cast<const ListNode&>(node).nodes) {
      Flow f = walk(dot, *child);
      if (f != Flow::Normal) {
        return f;
      }
    }
    return Flow::Normal;
  case NodeType::Range:
    return walkRange(dot, static_cast<const RangeNode&>(node));
  case NodeType::Template:
    walkTemplate(dot, static_cast<const TemplateNode&>(node));
    return Flow::Normal;
  case NodeType::Text:
    write(static_cast<const TextNode&>(node).text);
    return Flow::Normal;
  default:
    errorf("unknown node");
  }
}

Flow State::walkAction(const Value& dot, const ActionNode& a) {
  Value val = evalPipeline(dot, a.pipe.get());
  // An action that declares or assigns variables, such as {{$x := .A}}, prints nothing.
  if (a.pipe->decl.empty()) {
    printValue(a, val);
  }
  return Flow::Normal;
}

// Runs list when the pipeline's value is truthy, otherwise elseList when there is one. with also
// rebinds dot to that value for its list, while its else branch keeps the outer dot. Variables
// declared in the pipeline or in either branch are dropped on exit by truncating to mark. The flow
// is returned so that a break inside an if reaches the enclosing range.
Flow State::walkIfOrWith(bool isWith, const Value& dot, const BranchNode& n) {
  checkStack();
  std::size_t mark = vars.size();
  Value val = evalPipeline(dot, n.pipe.get());
  Flow f = Flow::Normal;
  if (val.Truth()) {
    f = walk(isWith ? val : dot, *n.list);
  } else if (n.elseList) {
    f = walk(dot, *n.elseList);
  }
  vars.resize(mark);
  return f;
}

// evalPipeline pushes the declared variables onto vars in source order, so for {{range $i, $e :=
// .}} $e is last and $i sits before it. oneIteration overwrites those two slots on each pass and
// drops whatever the body declared by truncating to bodyMark. A Continue just ends the pass and a
// Break ends the loop; neither leaves the range, which always returns Normal. elseList runs when
// no pass ran, including for an empty collection or the missing value.
Flow State::walkRange(const Value& dot, const RangeNode& r) {
  at(&r);
  checkStack();
  std::size_t mark = vars.size();
  Value val = evalPipeline(dot, r.pipe.get());
  std::size_t bodyMark = vars.size();
  std::size_t ndecl = r.pipe->decl.size();
  auto oneIteration = [&](const Value& index, const Value& elem) {
    if (ndecl > 0) {
      vars[vars.size() - 1].second = elem;
    }
    if (ndecl > 1) {
      vars[vars.size() - 2].second = index;
    }
    Flow f = walk(elem, *r.list);
    vars.resize(bodyMark);
    return f;
  };
  bool ran = false;
  switch (val.GetKind()) {
  case Kind::Array:
  case Kind::Slice: {
    // The elements are copied out first. Each one is boxed in the element type and bound together
    // with its index as an int.
    std::vector<Value> elems = val.Elements();
    TypePtr elemType = val.GetType()->elem;
    for (std::size_t i = 0; i < elems.size(); ++i) {
      // at is reset to the pipeline before step, so a step-limit error points at the range's
      // pipeline, not at a node of the previous pass.
      at(r.pipe.get());
      step();
      ran = true;
      if (oneIteration(Value::Int(static_cast<std::int64_t>(i)), elems[i].Boxed(elemType))
          == Flow::Break) {
        break;
      }
    }
    break;
  }
  case Kind::Map: {
    TypePtr elemType = val.GetType()->elem;
    // The entries are held by the map value itself, which stays alive in val.
    for (const auto& [k, v] : val.Entries()) {
      at(r.pipe.get());
      step();
      ran = true;
      if (oneIteration(k, v.Boxed(elemType)) == Flow::Break) {
        break;
      }
    }
    break;
  }
  // The missing value ranges zero times instead of failing.
  case Kind::Invalid:
    break;
  default:
    failf("range can't iterate over {}", Sprint({&val, 1}));
  }
  if (!ran && r.elseList) {
    walk(dot, *r.elseList);
  }
  vars.resize(mark);
  return Flow::Normal;
}

// The argument is evaluated with the caller's dot and variables. The called tree then runs with a
// fresh variable stack holding only "$", bound to that argument, and the caller's tree, name and
// variables are restored afterwards. They are not restored when an error is thrown, because the
// error ends the whole execution. The final at puts later error locations back on the call.
void State::walkTemplate(const Value& dot, const TemplateNode& t) {
  at(&t);
  auto it = env_.trees->find(t.name);
  if (it == env_.trees->end() || !it->second.root) {
    failf("template {} not defined", GoQuote(t.name));
  }
  // depth_ counts nested calls. maxDepth bounds recursion such as a template that invokes itself,
  // alongside the stack-byte check below.
  if (depth_ >= env_.limits.maxDepth) {
    failf("exceeded maximum template depth ({})", env_.limits.maxDepth);
  }
  checkStack();
  step();
  Value newDot = evalPipeline(dot, t.pipe.get());
  const Tree* savedTree = tree;
  std::string savedName = std::move(name);
  std::vector<std::pair<std::string, Value>> savedVars = std::move(vars);
  tree = &it->second;
  name = t.name;
  vars = {{"$", newDot}};
  ++depth_;
  walk(newDot, *tree->root);
  --depth_;
  tree = savedTree;
  name = std::move(savedName);
  vars = std::move(savedVars);
  at(&t);
}

void State::printValue(const Node& n, const Value& v) {
  at(&n);
  // A function value has no printed form, so an action that yields one is an error.
  if (v.GetKind() == Kind::Func) {
    failf("can't print {} of type {}", n.String(), v.GetType()->name);
  }
  write(SprintAction(v));
}

// A null pipe, as in {{template "x"}} with no argument, yields the missing value. Each command
// receives the previous command's result as final, its extra last argument, so {{.A | printf
// "%s"}} calls printf "%s" with .A appended. value is always set when the loop ends, because a
// pipeline has at least one command.
Value State::evalPipeline(const Value& dot, const PipeNode* pipe) {
  if (pipe == nullptr) {
    return Value();
  }
  at(pipe);
  checkStack();
  std::optional<Value> value;
  for (const auto& cmd : pipe->cmds) {
    Value v = evalCommand(dot, *cmd, value);
    // A value held in an empty interface is unwrapped: a nil one becomes the missing value.
    if (v.GetKind() == Kind::Interface && v.IsNil() && v.GetType()->name == "interface {}") {
      v = Value();
    }
    value = v.Unboxed();
  }
  // Declaring pushes a new variable; assigning overwrites an existing one through setVar.
  for (const auto& variable : pipe->decl) {
    if (pipe->isAssign) {
      setVar(variable->ident[0], *value);
    } else {
      vars.emplace_back(variable->ident[0], *value);
    }
  }
  return *value;
}

// args[0] is the command's first word itself. More than one entry, or a piped value, means
// arguments were given to something that cannot take them, as in {{.A | 3}}.
void State::notAFunction(Args args, const std::optional<Value>& final) {
  if (args.size() > 1 || final) {
    failf("can't give argument to non-function {}", args[0]->String());
  }
}

// Dispatches on the first word. Fields, chains, functions and variables may take arguments and go
// to their own evaluators; a parenthesised pipeline and the constants must stand alone. at(&first)
// before the second switch locates errors at the constant.
Value State::evalCommand(const Value& dot,
                         const CommandNode& cmd,
                         const std::optional<Value>& final) {
  const Node& first = *cmd.args[0];
  Args args(cmd.args);
  switch (first.type) {
  case NodeType::Field:
    return evalFieldNode(dot, static_cast<const FieldNode&>(first), args, final);
  case NodeType::Chain:
    return evalChainNode(dot, static_cast<const ChainNode&>(first), args, final);
  case NodeType::Identifier:
    return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, args, final);
  case NodeType::Pipe:
    notAFunction(args, final);
    return evalPipeline(dot, static_cast<const PipeNode*>(&first));
  case NodeType::Variable:
    return evalVariableNode(dot, static_cast<const VariableNode&>(first), args, final);
  default:
    break;
  }
  at(&first);
  notAFunction(args, final);
  switch (first.type) {
  case NodeType::Bool:
    return Value::Bool(static_cast<const BoolNode&>(first).value);
  case NodeType::Dot:
    return dot;
  case NodeType::Nil:
    errorf("nil is not a command");
  case NodeType::Number:
    return idealConstant(static_cast<const NumberNode&>(first));
  case NodeType::String:
    return Value::String(static_cast<const StringNode&>(first).text);
  default:
    break;
  }
  failf("can't evaluate command {}", GoQuote(first.String()));
}

Value State::evalFieldNode(const Value& dot,
                           const FieldNode& field,
                           Args args,
                           const std::optional<Value>& final) {
  at(&field);
  // The field chain starts from dot, so .A.B reads B of dot's A.
  return evalFieldChain(dot, dot, field, field.ident, args, final);
}

Value State::evalChainNode(const Value& dot,
                           const ChainNode& chain,
                           Args args,
                           const std::optional<Value>& final) {
  at(&chain);
  if (chain.field.empty()) {
    errorf("internal error: no fields in evalChainNode");
  }
  if (chain.node->type == NodeType::Nil) {
    failf("indirection through explicit nil in {}", chain.String());
  }
  // The term, such as the pipeline in (index .M "k").Name, is evaluated first with no parameter
  // type. Its value becomes the receiver of the field chain.
  Value pipe = evalArg(dot, nullptr, *chain.node);
  return evalFieldChain(dot, pipe, chain, chain.field, args, final);
}

Value State::evalVariableNode(const Value& dot,
                              const VariableNode& v,
                              Args args,
                              const std::optional<Value>& final) {
  at(&v);
  Value value = varValue(v.ident[0]);
  // $x alone is its value and takes no arguments. $x.A.B walks fields starting from $x's value.
  if (v.ident.size() == 1) {
    notAFunction(args, final);
    return value;
  }
  return evalFieldChain(dot, value, v, std::span(v.ident).subspan(1), args, final);
}

Value State::evalFieldChain(const Value& dot,
                            Value receiver,
                            const Node& node,
                            std::span<const std::string> ident,
                            Args args,
                            const std::optional<Value>& final) {
  // Every name but the last is evaluated without arguments; only the last receives args and the
  // piped value. In .A.B 1, A is read or called bare and B gets the 1.
  std::size_t n = ident.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    receiver = evalField(dot, ident[i], node, {}, std::nullopt, receiver);
  }
  return evalField(dot, ident[n - 1], node, args, final, receiver);
}

Value State::evalField(const Value& dot,
                       const std::string& fieldName,
                       const Node& node,
                       Args args,
                       const std::optional<Value>& final,
                       const Value& receiver) {
  // Resolution order: a missing receiver defers to the missingkey option and a nil interface
  // fails; otherwise a record method comes first, then a type method, a struct field and a key of
  // a string-keyed map. Anything else ends in "can't evaluate field". Methods go through evalCall
  // with the field name as the function name, so their arguments are counted and converted like a
  // function's.
  if (!receiver.IsValid()) {
    if (env_.missingKey == MissingKey::Error) {
      failf("nil data; no entry for key {}", GoQuote(fieldName));
    }
    return Value();
  }
  const TypePtr& typ = receiver.StaticType();
  Kind kind = receiver.GetKind();
  bool isNil = receiver.IsNil();
  if (kind == Kind::Interface && isNil) {
    failf("nil pointer evaluating {}.{}", typ->name, fieldName);
  }
  if (const RecordPtr& rec = receiver.AsRecord()) {
    if (FuncPtr m = rec->Method(fieldName)) {
      Invoker call = [m](std::span<const Value> a) { return m->Call(a); };
      return evalCall(dot, m->Sig(), call, false, node, fieldName, args, final);
    }
  }
  if (const TypeMethod* tm = receiver.GetType()->FindMethod(fieldName)) {
    Value recv = receiver.Unboxed();
    // An exception thrown by a type method's body becomes the call's error, which evalCall reports
    // as "error calling".
    Invoker call = [tm, recv](std::span<const Value> a) -> Result<Value> {
      try {
        return tm->body(recv, a);
      } catch (const std::exception& e) {
        return Fail(NewError(e.what()));
      }
    };
    return evalCall(dot, tm->sig, call, false, node, fieldName, args, final);
  }
  bool hasArgs = args.size() > 1 || final.has_value();
  switch (kind) {
  case Kind::Struct:
  case Kind::Pointer:
    if (const RecordPtr& rec = receiver.AsRecord()) {
      if (auto field = rec->Field(fieldName)) {
        if (!isExported(fieldName)) {
          failf("{} is an unexported field of struct type {}", fieldName, typ->name);
        }
        if (hasArgs) {
          failf("{} has arguments but cannot be invoked as function", fieldName);
        }
        return *field;
      }
      break;
    }
    // A nil pointer whose struct type lists its fields but not this name falls through to "can't
    // evaluate field". For a listed name, or a type without listed fields, the nil pointer is
    // reported instead.
    if (kind == Kind::Pointer && isNil) {
      const TypePtr& etyp = receiver.GetType()->elem;
      bool known = etyp && etyp->kind == Kind::Struct && !etyp->fields.empty();
      if (known
          && std::find(etyp->fields.begin(), etyp->fields.end(), fieldName) == etyp->fields.end()) {
        break;
      }
      failf("nil pointer evaluating {}.{}", typ->name, fieldName);
    }
    break;
  case Kind::Map: {
    const TypePtr& mt = receiver.GetType();
    // Field syntax reads only string-keyed maps; a map with other keys falls through to "can't
    // evaluate field".
    if (mt->key && mt->key->kind == Kind::String) {
      if (hasArgs) {
        failf("{} is not a method but has arguments", fieldName);
      }
      const MapEntries& m = receiver.Entries();
      auto it = m.find(Value::String(fieldName, mt->key));
      if (it != m.end()) {
        return it->second.Boxed(mt->elem);
      }
      // With missingkey=default the missing value comes back, with zero the element type's zero
      // value, and with error the execution fails.
      switch (env_.missingKey) {
      case MissingKey::Default:
        return Value();
      case MissingKey::Zero:
        return ZeroOf(mt->elem);
      case MissingKey::Error:
        failf("map has no entry for key {}", GoQuote(fieldName));
      }
    }
    break;
  }
  default:
    break;
  }
  failf("can't evaluate field {} in type {}", fieldName, typ->name);
}

Value State::evalFunction(const Value& dot,
                          const IdentifierNode& ident,
                          const Node& cmd,
                          Args args,
                          const std::optional<Value>& final) {
  // The template's own functions are searched before the builtins, and isBuiltin is set only for a
  // builtin, so a template function named and or or gets no short-circuit in evalCall. call
  // captures fn by reference, and fn stays alive until evalCall returns.
  at(&ident);
  const std::string& fname = ident.ident;
  FuncPtr fn;
  bool isBuiltin = false;
  if (env_.funcs != nullptr) {
    if (auto it = env_.funcs->find(fname); it != env_.funcs->end()) {
      fn = it->second;
    }
  }
  if (!fn) {
    if (auto it = Builtins().find(fname); it != Builtins().end()) {
      fn = it->second;
      isBuiltin = true;
    }
  }
  if (!fn) {
    failf("{} is not a defined function", GoQuote(fname));
  }
  Invoker call = [&fn](std::span<const Value> a) { return fn->Call(a); };
  return evalCall(dot, fn->Sig(), call, isBuiltin, cmd, fname, args, final);
}

Value State::evalCall(const Value& dot,
                      const Signature& sig,
                      const Invoker& call,
                      bool isBuiltin,
                      const Node& node,
                      std::string_view fname,
                      Args args,
                      const std::optional<Value>& final) {
  // args[0] is the word naming the function or field, not an argument.
  if (!args.empty()) {
    args = args.subspan(1);
  }
  // numIn counts the written arguments plus the piped value. {{.S | len}} has no written
  // arguments, and the piped value makes numIn 1, which matches len's one parameter.
  std::size_t numIn = args.size() + (final ? 1 : 0);
  std::size_t numFixed = args.size();
  std::size_t typNumIn = sig.params.size() + (sig.variadic ? 1 : 0);
  if (sig.variadic) {
    numFixed = sig.params.size();
    if (numIn < numFixed) {
      failf("wrong number of args for {}: want at least {} got {}", fname, numFixed, args.size());
    }
  } else if (numIn != typNumIn) {
    failf("wrong number of args for {}: want {} got {}", fname, typNumIn, numIn);
  }

  // and/or evaluate their operands only as far as needed.
  if (isBuiltin && (fname == "and" || fname == "or")) {
    // Returns the first operand whose truth is true for or and false for and, leaving later
    // operands unevaluated. If no operand matches, the last evaluated operand is returned, or the
    // piped value when there is one. {{or .A .B}} with .A set to "x" never evaluates .B.
    bool isOr = fname == "or";
    Value v;
    for (const auto& arg : args) {
      v = evalArg(dot, ReflectValueType(), *arg);
      if (v.Truth() == isOr) {
        return v;
      }
    }
    if (final) {
      v = *final;
    }
    return v;
  }

  std::vector<Value> argv;
  argv.reserve(numIn);
  std::size_t i = 0;
  // Fixed parameters convert to their own types; the remaining arguments convert to the variadic
  // element type.
  for (; i < numFixed && i < args.size(); ++i) {
    argv.push_back(evalArg(dot, sig.params[i], *args[i]));
  }
  if (sig.variadic) {
    for (; i < args.size(); ++i) {
      argv.push_back(evalArg(dot, sig.variadic, *args[i]));
    }
  }
  // The piped value takes the parameter right after the written arguments. For {{"x" | printf}},
  // numIn is 1 and index 0 is below printf's one fixed parameter, so the value is checked as the
  // string format.
  if (final) {
    TypePtr t;
    if (sig.variadic) {
      t = numIn - 1 < numFixed ? sig.params[numIn - 1] : sig.variadic;
    } else {
      t = sig.params.back();
    }
    argv.push_back(validateType(*final, t));
  }
  Result<Value> r = call(argv);
  if (!r) {
    // The error is located at the whole command, so the message quotes the call with its
    // arguments.
    at(&node);
    errorf(fmt::format("error calling {}: {}", fname, r.error().Text()), r.error());
  }
  return std::move(*r);
}

Value State::validateType(const Value& v, const TypePtr& typ) {
  // An absent type or ReflectValueType takes the value as it is. Any other type goes through
  // AssignTo, whose error text becomes the execution error.
  if (!typ || SameType(typ, ReflectValueType())) {
    return v;
  }
  Result<Value> r = AssignTo(v, typ);
  if (!r) {
    errorf(r.error().Text());
  }
  return std::move(*r);
}

Value State::evalArg(const Value& dot, const TypePtr& typ, const Node& n) {
  // Nodes that compute a value are evaluated and then checked against typ. Constants are instead
  // built directly in the parameter's type: the literal 1 passed to a uint8 parameter becomes a
  // uint8, and 1.5 passed to an int one fails with "expected integer; found 1.5". A parameter with
  // no type, ReflectValueType or interface{} takes constants in their default reading through
  // evalEmptyInterface.
  at(&n);
  switch (n.type) {
  case NodeType::Dot:
    return validateType(dot, typ);
  case NodeType::Nil:
    // nil fits only nilable types. For an untyped or ReflectValueType parameter it becomes the
    // missing value; otherwise it becomes a typed nil.
    if (canBeNil(typ)) {
      if (!typ || SameType(typ, ReflectValueType())) {
        return Value();
      }
      return Value::Nil(typ);
    }
    failf("cannot assign nil to {}", typ->name);
  case NodeType::Field:
    return validateType(evalFieldNode(dot, static_cast<const FieldNode&>(n), {}, std::nullopt),
                        typ);
  case NodeType::Variable:
    return validateType(
        evalVariableNode(dot, static_cast<const VariableNode&>(n), {}, std::nullopt), typ);
  case NodeType::Pipe:
    return validateType(evalPipeline(dot, static_cast<const PipeNode*>(&n)), typ);
  case NodeType::Identifier:
    return validateType(
        evalFunction(dot, static_cast<const IdentifierNode&>(n), n, {}, std::nullopt), typ);
  case NodeType::Chain:
    return validateType(evalChainNode(dot, static_cast<const ChainNode&>(n), {}, std::nullopt),
                        typ);
  default:
    break;
  }
  if (!typ || SameType(typ, ReflectValueType())
      || (typ->kind == Kind::Interface && typ->name == "interface {}")) {
    return evalEmptyInterface(dot, n);
  }
  Kind k = typ->kind;
  const auto* num = n.type == NodeType::Number ? static_cast<const NumberNode*>(&n) : nullptr;
  if (k == Kind::Bool) {
    if (n.type == NodeType::Bool) {
      return Value::Bool(static_cast<const BoolNode&>(n).value).WithType(typ);
    }
    failf("expected bool; found {}", n.String());
  }
  if (k == Kind::Complex128) {
    if (num != nullptr && num->isComplex) {
      return Value::Complex(num->complexValue);
    }
    failf("expected complex; found {}", n.String());
  }
  if (IsFloatKind(k)) {
    if (num != nullptr && num->isFloat) {
      return Value::Float(num->floatValue, typ);
    }
    failf("expected float; found {}", n.String());
  }
  if (IsSignedKind(k)) {
    if (num != nullptr && num->isInt) {
      return Value::Int(num->intValue, typ);
    }
    failf("expected integer; found {}", n.String());
  }
  if (IsUnsignedKind(k)) {
    if (num != nullptr && num->isUint) {
      return Value::Uint(num->uintValue, typ);
    }
    failf("expected unsigned integer; found {}", n.String());
  }
  if (k == Kind::String) {
    if (n.type == NodeType::String) {
      return Value::String(static_cast<const StringNode&>(n).text, typ);
    }
    failf("expected string; found {}", n.String());
  }
  failf("can't handle {} for arg of type {}", n.String(), typ->name);
}

Value State::evalEmptyInterface(const Value& dot, const Node& n) {
  // Builds values for interface{} parameters. evalArg has already dealt with nil, which is why
  // that case reports an internal error.
  at(&n);
  switch (n.type) {
  case NodeType::Bool:
    return Value::Bool(static_cast<const BoolNode&>(n).value);
  case NodeType::Dot:
    return dot;
  case NodeType::Field:
    return evalFieldNode(dot, static_cast<const FieldNode&>(n), {}, std::nullopt);
  case NodeType::Identifier:
    return evalFunction(dot, static_cast<const IdentifierNode&>(n), n, {}, std::nullopt);
  case NodeType::Nil:
    errorf("evalEmptyInterface: nil (can't happen)");
  case NodeType::Number:
    return idealConstant(static_cast<const NumberNode&>(n));
  case NodeType::String:
    return Value::String(static_cast<const StringNode&>(n).text);
  case NodeType::Variable:
    return evalVariableNode(dot, static_cast<const VariableNode&>(n), {}, std::nullopt);
  case NodeType::Pipe:
    return evalPipeline(dot, static_cast<const PipeNode*>(&n));
  default:
    break;
  }
  failf("can't handle assignment of {} to empty interface argument", n.String());
}

Value State::idealConstant(const NumberNode& n) {
  at(&n);
  // Picks one reading of a constant used without a parameter type: complex first, then float only
  // when the text is written as a float, then int. A hex integer such as 0x1E contains an E but is
  // not a float, and a char constant such as 'a' reads as its int code. 1e3 becomes the float
  // 1000.
  const std::string& t = n.text;
  bool isHexInt = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')
                  && t.find_first_of("pP") == std::string::npos;
  bool isRuneInt = !t.empty() && t[0] == '\'';
  if (n.isComplex) {
    return Value::Complex(n.complexValue);
  }
  if (n.isFloat && !isHexInt && !isRuneInt && t.find_first_of(".eEpP") != std::string::npos) {
    return Value::Float(n.floatValue);
  }
  if (n.isInt) {
    return Value::Int(n.intValue);
  }
  // A value that fits only in uint64, such as 18446744073709551615, is refused, because the
  // default reading is int.
  if (n.isUint) {
    failf("{} overflows int", t);
  }
  return Value();
}

} // namespace

Error ExecuteTree(std::string& out,
                  const ExecEnv& env,
                  const std::string& name,
                  const Value& data) {
  // Text is appended to out as it is produced, so on error out keeps whatever was written before
  // the error. A nil interface as data becomes the missing value. An empty Error means success,
  // and any std::exception thrown during the walk becomes an error prefixed with the template
  // name.
  State s(out, env);
  s.name = name;
  Value dot = data;
  if (dot.GetKind() == Kind::Interface && dot.IsNil()) {
    dot = Value();
  }
  dot = dot.Unboxed();
  try {
    auto it = env.trees->find(name);
    if (it == env.trees->end() || !it->second.root) {
      s.failf("{} is an incomplete or empty template", GoQuote(name));
    }
    s.tree = &it->second;
    // "$" is bound for the whole run, so $ names the data in every nested scope of this template.
    s.vars = {{"$", dot}};
    s.walk(dot, *it->second.root);
  } catch (const ExecAbort& a) {
    return a.err;
  } catch (const std::exception& e) {
    return NewError(fmt::format("template: {}: {}", name, e.what()));
  }
  return Error();
}

} // namespace ostrel::tmpl
