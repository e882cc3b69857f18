// The library's data functions bound to the template engine: lists, dicts and defaults; the
// rest of the data functions live in bind_data_system.cpp.
#include "lib/tmplfn/bind_data.hpp"

#include "lib/tmpl/fmt.hpp"
#include "lib/tmplfn/cast.hpp"
#include "lib/tmplfn/funcs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::tmplfn {

namespace {

using namespace binddata;
using tmpl::Kind;
using tmpl::Signature;
using tmpl::TypePtr;
using tmpl::Value;

// Recursion bound for deepEqual, deepCopy and merge, which a map holding itself would otherwise
// follow forever.
constexpr int kMaxDepth = 1000;

// Only slice and array kinds count as lists, so a map, string or record argument fails the list
// functions. A []byte is also accepted here because its kind is slice.
bool isList(const Value& v) {
  return v.GetKind() == Kind::Slice || v.GetKind() == Kind::Array;
}

// The elements of a list argument, or the library's error naming the argument's kind (errFmt
// holds one "{}"). A nil argument has no kind at all, which Go reports as a nil dereference.
Result<std::vector<Value>> listArg(const Value& v, std::string_view errFmt) {
  // The nil check has to come first: a nil interface has no kind, so it cannot be named in the
  // errFmt text.
  if (isNilInterface(v)) {
    return Fail(NewError(std::string(kNilDeref)));
  }
  if (!isList(v)) {
    // For example, errFmt "Cannot push on type {}" with a map argument gives "Cannot push on type
    // map".
    return Fail(NewError(fmt::format(fmt::runtime(errFmt), tmpl::KindName(v.GetKind()))));
  }
  // Elements returns a fresh vector, so the changes the callers make to it never touch the shared
  // list the argument holds. A []byte comes back as uint8 values.
  std::vector<Value> items = v.Elements();
  for (Value& item : items) {
    // Each element is unboxed so that it no longer carries the interface type of its container;
    // later messages and comparisons then see the element's own type.
    item = item.Unboxed();
  }
  return items;
}

Result<Value> listValue(std::vector<Value> items) {
  // This is the single cap on lists built from arguments (list, tuple, push, prepend). Past
  // kMaxListItems the call fails instead of allocating.
  if (items.size() > kMaxListItems) {
    return failText("list too long");
  }
  return Value::List(std::move(items));
}

Value nilList() {
  // This is a typed nil of listT's type rather than the nil interface. Callers that return "no
  // elements" as a nil list of the list type use it.
  return Value::Nil(listT());
}

bool deepEqual(const Value& a, const Value& b, int depth);

bool inList(const std::vector<Value>& list, const Value& v) {
  // This is a linear scan with deepEqual starting from depth 0, so uniq and without cost O(n·m)
  // comparisons. An int 1 and an int64 1 never match, because their types differ.
  for (const Value& item : list) {
    if (deepEqual(item, v, 0)) {
      return true;
    }
  }
  return false;
}

// Go's reflect.DeepEqual: same dynamic type, then equal contents; a nil slice or map differs
// from an empty one.
bool deepEqual(const Value& a, const Value& b, int depth) {
  // Two nils are equal, and a nil never equals a non-nil value.
  bool aNil = isNilInterface(a);
  bool bNil = isNilInterface(b);
  if (aNil || bNil) {
    return aNil && bNil;
  }
  // Values of different Go types are never equal even when their contents match. Past kMaxDepth
  // the answer is simply false, not an error.
  if (!tmpl::SameType(a.GetType(), b.GetType()) || depth > kMaxDepth) {
    return false;
  }
  if (a.IsBytes() || b.IsBytes()) {
    // A []byte equals only another []byte with the same bytes.
    return a.IsBytes() && b.IsBytes() && a.AsString() == b.AsString();
  }
  Kind k = a.GetKind();
  if (tmpl::IsSignedKind(k)) {
    return a.AsInt() == b.AsInt();
  }
  if (tmpl::IsUnsignedKind(k)) {
    return a.AsUint() == b.AsUint();
  }
  switch (k) {
  case Kind::Bool:
    return a.AsBool() == b.AsBool();
  case Kind::Float32:
  case Kind::Float64:
    // The comparison uses plain ==, so a NaN never equals itself.
    return a.AsFloat() == b.AsFloat();
  case Kind::Complex128:
    return a.AsComplex() == b.AsComplex();
  case Kind::String:
    return a.AsString() == b.AsString();
  case Kind::Slice:
  case Kind::Array: {
    // A nil slice and an empty one differ even though both have no items.
    if (a.IsNil() != b.IsNil()) {
      return false;
    }
    const auto& ia = a.Items();
    const auto& ib = b.Items();
    // When both values share one element vector they are equal without a walk. This also stops the
    // walk on a list that is compared with itself.
    if (&ia == &ib) {
      return true;
    }
    if (ia.size() != ib.size()) {
      return false;
    }
    for (std::size_t i = 0; i < ia.size(); ++i) {
      // Elements are unboxed before the recursive call, so the interface type remembered from the
      // container plays no part in the comparison.
      if (!deepEqual(ia[i].Unboxed(), ib[i].Unboxed(), depth + 1)) {
        return false;
      }
    }
    return true;
  }
  case Kind::Map: {
    if (a.IsNil() != b.IsNil()) {
      return false;
    }
    const auto& ea = a.Entries();
    const auto& eb = b.Entries();
    if (&ea == &eb) {
      return true;
    }
    if (ea.size() != eb.size()) {
      return false;
    }
    for (const auto& [key, val] : ea) {
      // Keys are matched through the map's KeyLess ordering, not through deepEqual. Only the
      // values are compared deeply.
      auto it = eb.find(key);
      if (it == eb.end() || !deepEqual(val.Unboxed(), it->second.Unboxed(), depth + 1)) {
        return false;
      }
    }
    return true;
  }
  case Kind::Struct:
  case Kind::Pointer: {
    const tmpl::RecordPtr& ra = a.AsRecord();
    const tmpl::RecordPtr& rb = b.AsRecord();
    // The same record object, or two null records, counts as equal.
    if (ra == rb) {
      return true;
    }
    if (!ra || !rb) {
      return false;
    }
    auto fa = ra->Fields();
    auto fb = rb->Fields();
    if (fa.size() != fb.size()) {
      return false;
    }
    for (std::size_t i = 0; i < fa.size(); ++i) {
      // Fields are compared in declaration order, by name and by value. The same fields in a
      // different order therefore count as unequal.
      if (fa[i].first != fb[i].first || !deepEqual(fa[i].second, fb[i].second, depth + 1)) {
        return false;
      }
    }
    return true;
  }
  case Kind::Func:
    // Functions are equal only when both are nil. Two non-nil functions are never equal, not even
    // the same one.
    return a.IsNil() && b.IsNil();
  default:
    // Any other kind, such as an interface holding no value, compares unequal.
    return false;
  }
}

// A copy sharing nothing mutable with v: lists and maps are copied all the way down; records
// and functions cannot change and are shared.
// Copying "nothing" (nil itself, or a missing value) has no type to copy; Go's reflection stops
// there with this text.
constexpr std::string_view kZeroValueCopy = "reflect: call of reflect.Value.Type on zero Value";

bool isZeroValue(const Value& v) {
  // The value is unboxed first, so a nil that sits inside an interface container also counts as
  // "nothing".
  const Value u = v.Unboxed();
  return !u.IsValid() || (u.GetKind() == Kind::Interface && u.IsNil());
}

Result<Value> deepCopy(const Value& v, int depth) {
  // The caller deepCopy wraps this text as "deepCopy error: exceeded max depth". The mustDeepCopy
  // function passes it on bare.
  if (depth > kMaxDepth) {
    return failText("exceeded max depth");
  }
  // A nil has nothing to copy. A []byte holds its bytes in a string inside the Value, so returning
  // it copies them.
  if (v.IsBytes() || v.IsNil()) {
    return v;
  }
  switch (v.GetKind()) {
  case Kind::Slice:
  case Kind::Array: {
    std::vector<Value> items;
    items.reserve(v.Items().size());
    // Elements are not unboxed, so each copy keeps the interface type it sat in.
    for (const Value& item : v.Items()) {
      Result<Value> c = deepCopy(item, depth + 1);
      if (!c) {
        return c;
      }
      items.push_back(std::move(*c));
    }
    // The copy keeps the source's type, so a []string stays []string.
    return Value::List(std::move(items), v.GetType());
  }
  case Kind::Map: {
    tmpl::MapEntries entries;
    for (const auto& [key, val] : v.Entries()) {
      Result<Value> c = deepCopy(val, depth + 1);
      if (!c) {
        return c;
      }
      // The keys are reused as they are, and only the values are copied deeply.
      entries.emplace(key, std::move(*c));
    }
    return Value::Map(std::move(entries), v.GetType());
  }
  default:
    // Scalars are copied by value. Records and functions are returned as the same shared handles.
    return v;
  }
}

// Whether v is, or holds somewhere inside it (lists, maps, record fields), the map whose entries
// are target.
bool reaches(const Value& v, const tmpl::MapEntries* target, std::set<const void*>& seen) {
  // This is a depth-first walk. The seen set holds the addresses of every entry map, item vector
  // and record already entered, so a cycle or a shared sub-container is searched only once.
  Kind k = v.GetKind();
  if (k == Kind::Map) {
    const tmpl::MapEntries& e = v.Entries();
    // The target is recognised by identity, meaning the address of its entries, not by equal
    // contents.
    if (&e == target) {
      return true;
    }
    // A container already in seen has been searched or is being searched higher up, so it adds
    // nothing new.
    if (!seen.insert(&e).second) {
      return false;
    }
    return std::any_of(
        e.begin(), e.end(), [&](const auto& kv) { return reaches(kv.second, target, seen); });
  }
  // A []byte holds no Values, so there is nothing inside it to search.
  if ((k == Kind::Slice || k == Kind::Array) && !v.IsBytes()) {
    const std::vector<Value>& items = v.Items();
    if (!seen.insert(&items).second) {
      return false;
    }
    return std::any_of(
        items.begin(), items.end(), [&](const Value& i) { return reaches(i, target, seen); });
  }
  // Records may carry maps in their fields.
  if (const tmpl::RecordPtr& r = v.AsRecord(); r && seen.insert(r.get()).second) {
    for (const auto& [_, field] : r->Fields()) {
      if (reaches(field, target, seen)) {
        return true;
      }
    }
  }
  return false;
}

// Stores v under key in the map m. Go lets a map hold itself, but then printing it never ends,
// and here shared ownership would keep it alive forever: such a store is refused.
Error storeInMap(const Value& m, const Value& key, const Value& v) {
  tmpl::MapEntries* e = m.MutableEntries();
  // A nil map has no entries to change, so the store fails with Go's text.
  if (e == nullptr) {
    return NewError("assignment to entry in nil map");
  }
  std::set<const void*> seen;
  // For example, `set $d "self" $d`, or storing a list that contains $d, is refused. The walk
  // follows every nested container of v.
  if (reaches(v, e, seen)) {
    return NewError("a map cannot hold itself");
  }
  // An existing key is replaced.
  e->insert_or_assign(key, v);
  return {};
}

// The library's merge of src into dst (both maps, dst changed in place). Without overwrite a
// key of src fills dst only where dst lacks it or holds an empty value; with overwrite src wins,
// a nil included. Maps on both sides are merged key by key rather than replaced.
Error mergeInto(const Value& dst, const Value& src, bool overwrite, int depth) {
  tmpl::MapEntries* d = dst.MutableEntries();
  // A nil dst, a depth past kMaxDepth, or merging a map into itself all end quietly with no change
  // and no error.
  if (d == nullptr || depth > kMaxDepth || &dst.Entries() == &src.Entries()) {
    return {};
  }
  // A snapshot, since src may share nested maps with dst that change as we go.
  std::vector<std::pair<Value, Value>> pairs(src.Entries().begin(), src.Entries().end());
  for (auto& [key, s] : pairs) {
    // A nil source value is skipped without overwrite, even where dst lacks the key. With
    // overwrite it replaces dst's value with the nil interface.
    if (isNilInterface(s)) {
      if (overwrite) {
        d->insert_or_assign(key, Value::Nil());
      }
      continue;
    }
    auto it = d->find(key);
    bool has = it != d->end();
    // A missing key reads as the invalid value, which has no map kind and so never takes the
    // nested-merge path.
    Value cur = has ? it->second.Unboxed() : Value();
    Kind sk = s.GetKind();
    bool bothMaps = sk == Kind::Map && cur.GetKind() == Kind::Map;
    // The nested merge runs only for two maps of the same type. Because cur shares its entries
    // with the map stored in dst, the merge changes dst's nested map in place.
    if (bothMaps && tmpl::SameType(cur.GetType(), s.GetType())) {
      if (Error e = mergeInto(cur, s, overwrite, depth + 1)) {
        return e;
      }
    }
    // The emptiness test comes after the nested merge, which may have filled an empty map.
    if (has && !IsEmpty(cur)) {
      // A non-empty dst value with a slice source is replaced only under overwrite. Lists are
      // never merged element by element.
      if (sk == Kind::Slice) {
        if (overwrite) {
          if (Error e = storeInMap(dst, key, s)) {
            return e;
          }
        }
        continue;
      }
      if (bothMaps) {
        // Two non-empty maps were already merged, so the dst map stays in place even under
        // overwrite. Two maps of different types fall through and get replaced under overwrite.
        continue;
      }
    }
    // For example, dst {a:1} with src {a:2, b:3} gives {a:1, b:3} without overwrite and {a:2, b:3}
    // with it.
    if (overwrite || !has || IsEmpty(cur)) {
      if (Error e = storeInMap(dst, key, s)) {
        return e;
      }
    }
  }
  return {};
}

Result<Value> mergeMaps(Args a, bool overwrite) {
  Value dst = a[0];
  // A nil dst is replaced by a fresh empty map of the same type. The result is that new map, and
  // the caller's nil is left as it was.
  if (dst.IsNil()) {
    dst = Value::Map({}, dst.GetType());
  }
  // Sources are merged left to right. Without overwrite the earliest source wins for each key;
  // with overwrite the last one does. An error stops the merge partway, with dst already partly
  // changed.
  for (const Value& src : a.subspan(1)) {
    if (Error e = mergeInto(dst, src, overwrite, 0)) {
      return Fail(std::move(e));
    }
  }
  return dst;
}

// The library's chunk: the chunk count and the last chunk's length come from float arithmetic,
// so sizes below one give Go's allocation error rather than a loop that never ends.
Result<Value> chunk(std::int64_t size, const Value& list) {
  Result<std::vector<Value>> items = listArg(list, "Cannot chunk type {}");
  if (!items) {
    return Fail(items.error());
  }
  const auto n = static_cast<std::int64_t>(items->size());
  // For n=5 and size=2: floor(4/2)+1 = 3 chunks. With n=0 the count comes out as 0, giving an
  // empty list. A size of 0 yields an infinite value or NaN, which the next check rejects.
  double count = std::floor(static_cast<double>(n - 1) / static_cast<double>(size)) + 1;
  // A negative size usually drives count below zero. For example, n=5 and size=-2 give
  // floor(4/-2)+1 = -1.
  if (!std::isfinite(count) || count < 0 || count > static_cast<double>(kMaxListItems)) {
    return failText("runtime error: makeslice: len out of range");
  }
  const auto cs = static_cast<std::int64_t>(count);
  std::vector<Value> chunks;
  for (std::int64_t i = 0; i < cs; ++i) {
    std::int64_t clen = size;
    if (i == cs - 1) {
      // The last chunk holds the remainder: fmod(5, 2) = 1. When the remainder is 0, for example
      // n=4 and size=2, the last chunk is full.
      clen = static_cast<std::int64_t>(
          std::floor(std::fmod(static_cast<double>(n), static_cast<double>(size))));
      if (clen == 0) {
        clen = size;
      }
    }
    if (clen < 0) {
      return failText("runtime error: makeslice: len out of range");
    }
    std::vector<Value> part;
    for (std::int64_t j = 0; j < clen; ++j) {
      std::int64_t ix = i * size + j;
      // This index check turns any out-of-range read into Go's runtime index message instead of
      // reading outside the vector.
      if (ix < 0 || ix >= n) {
        return failText(
            fmt::format("runtime error: index out of range [{}] with length {}", ix, n));
      }
      part.push_back((*items)[static_cast<std::size_t>(ix)]);
    }
    chunks.push_back(Value::List(std::move(part)));
  }
  // The result is a list whose elements are themselves lists.
  return Value::List(std::move(chunks), tmpl::SliceOf(listT()));
}

Result<Value> sliceList(Args a) {
  const Value& list = a[0];
  if (isNilInterface(list)) {
    return failText(std::string(kNilDeref));
  }
  if (!isList(list)) {
    return failText(fmt::format("list should be type of slice or array but {}",
                                tmpl::KindName(list.GetKind())));
  }
  std::int64_t n = static_cast<std::int64_t>(*list.Len());
  // An empty list returns the nil interface before the indexes are read, so bad indexes on an
  // empty list are not reported.
  if (n == 0) {
    return Value::Nil();
  }
  if (list.GetKind() == Kind::Array) {
    // Arrays cannot be sliced, as in Go's reflection, so every non-empty array fails here.
    return failText("reflect.Value.Slice: slice of unaddressable array");
  }
  // Missing indexes default to the whole list. For example, `slice (list 1 2 3 4) 1 3` gives [2
  // 3].
  std::int64_t start = a.size() > 1 ? ToInt(a[1]) : 0;
  std::int64_t end = a.size() > 2 ? ToInt(a[2]) : n;
  if (start < 0 || end < start || end > n) {
    return failText("reflect.Value.Slice: slice index out of bounds");
  }
  // The result keeps the list's own type ([]string stays []string).
  if (list.IsBytes()) {
    // A []byte is sliced as bytes and stays a []byte.
    return Value::Bytes(list.AsString().substr(static_cast<std::size_t>(start),
                                               static_cast<std::size_t>(end - start)));
  }
  const auto& items = list.Items();
  return Value::List(std::vector<Value>(items.begin() + start, items.begin() + end),
                     list.GetType());
}

// dig's arguments are asserted to their Go types, with Go's texts when they are something else.
Result<Value> dig(Args a) {
  // The arguments are the keys, then the default, then the map, so at least one key is always
  // present and the walk below always ends.
  if (a.size() < 3) {
    return failText("dig needs at least three arguments");
  }
  auto assertion = [](const Value& v, std::string_view want) {
    // This builds texts such as "interface conversion: interface {} is string, not
    // map[string]interface {}", with the type name taken from TypeString.
    return fmt::format(
        "interface conversion: interface {{}} is {}, not {}", tmpl::TypeString(v), want);
  };
  Value dict = a.back().Unboxed();
  // Only a value whose type is exactly mapT is accepted. Any other map type fails the assertion.
  if (isNilInterface(dict) || !tmpl::SameType(dict.GetType(), mapT())) {
    return failText(assertion(dict, "map[string]interface {}"));
  }
  // The default is returned exactly as passed, without unboxing.
  Value def = a[a.size() - 2];
  std::vector<std::string> keys;
  for (const Value& k : a.first(a.size() - 2)) {
    // Each key has to be exactly of type strT, so an int key fails instead of being converted.
    if (isNilInterface(k) || !tmpl::SameType(k.GetType(), strT())) {
      return failText(assertion(k, "string"));
    }
    keys.push_back(k.AsString());
  }
  for (std::size_t i = 0;; ++i) {
    auto it = dict.Entries().find(Value::String(keys[i]));
    if (it == dict.Entries().end()) {
      // A missing key at any level gives the default. For example, with $d = {a:{}}, `dig "a" "b"
      // "x" $d` gives "x".
      return def;
    }
    Value step = it->second.Unboxed();
    if (i + 1 == keys.size()) {
      // The value under the last key is returned as it is, even when it is nil or not a map. With
      // $d = {a:{b:1}}, the same call gives 1.
      return step;
    }
    if (isNilInterface(step) || !tmpl::SameType(step.GetType(), mapT())) {
      // An intermediate value that is not a map[string]interface {}, such as a string under "a",
      // fails instead of giving the default.
      return failText(assertion(step, "map[string]interface {}"));
    }
    dict = step;
  }
}

void addListFuncs(tmpl::FuncMap& m) {
  auto list = [](Args a) -> Result<Value> {
    // No arguments give an empty list, not a nil one: Go's call passes an empty variadic slice,
    // so toJson shows [] for it.
    std::vector<Value> items;
    for (const Value& v : a) {
      // Each argument is unboxed so the list holds the values' own types.
      items.push_back(v.Unboxed());
    }
    return listValue(std::move(items));
  };
  // list and tuple share one body.
  AddFunc(m, "list", Sig({}, listT(), false, anyT()), list);
  AddFunc(m, "tuple", Sig({}, listT(), false, anyT()), list);

  // The functions with a must* twin: both fail alike, the plain one by panicking in Go.
  struct Twin {
    const char* name;
    const char* mustName;
    Signature sig;
    tmpl::FuncBody body;
  };

  auto push = [](Args a) -> Result<Value> {
    // The list is copied, so push returns a new list and the argument's list is left unchanged.
    Result<std::vector<Value>> items = listArg(a[0], "Cannot push on type {}");
    if (!items) {
      return Fail(items.error());
    }
    items->push_back(a[1].Unboxed());
    return listValue(std::move(*items));
  };
  std::vector<Twin> twins;
  twins.push_back({"push", "mustPush", Sig({anyT(), anyT()}, listT()), push});
  // append is registered as a second name for push's body.
  twins.push_back({"append", "mustAppend", Sig({anyT(), anyT()}, listT()), push});
  twins.push_back(
      {"prepend", "mustPrepend", Sig({anyT(), anyT()}, listT()), [](Args a) -> Result<Value> {
         Result<std::vector<Value>> items = listArg(a[0], "Cannot prepend on type {}");
         if (!items) {
           return Fail(items.error());
         }
         // Prepending goes through the same copy and the same kMaxListItems cap as push.
         items->insert(items->begin(), a[1].Unboxed());
         return listValue(std::move(*items));
       }});
  auto pick = [](const char* errFmt, bool last) {
    return [errFmt, last](Args a) -> Result<Value> {
      Result<std::vector<Value>> items = listArg(a[0], errFmt);
      if (!items) {
        return Fail(items.error());
      }
      if (items->empty()) {
        // first and last of an empty list give the nil interface, not an error.
        return Value::Nil();
      }
      return last ? items->back() : items->front();
    };
  };
  twins.push_back(
      {"first", "mustFirst", Sig({anyT()}, anyT()), pick("Cannot find first on type {}", false)});
  twins.push_back(
      {"last", "mustLast", Sig({anyT()}, anyT()), pick("Cannot find last on type {}", true)});
  auto trim = [](const char* errFmt, bool dropFirst) {
    return [errFmt, dropFirst](Args a) -> Result<Value> {
      Result<std::vector<Value>> items = listArg(a[0], errFmt);
      if (!items) {
        return Fail(items.error());
      }
      if (items->empty()) {
        // rest and initial of an empty list give a typed nil list, not an error.
        return nilList();
      }
      if (dropFirst) {
        items->erase(items->begin());
      } else {
        items->pop_back();
      }
      return Value::List(std::move(*items));
    };
  };
  twins.push_back(
      {"rest", "mustRest", Sig({anyT()}, listT()), trim("Cannot find rest on type {}", true)});
  twins.push_back({"initial",
                   "mustInitial",
                   Sig({anyT()}, listT()),
                   trim("Cannot find initial on type {}", false)});
  twins.push_back({"reverse", "mustReverse", Sig({anyT()}, listT()), [](Args a) -> Result<Value> {
                     Result<std::vector<Value>> items =
                         listArg(a[0], "Cannot find reverse on type {}");
                     if (!items) {
                       return Fail(items.error());
                     }
                     // The reversed list is a new []interface {}, whatever the argument's own list
                     // type was.
                     return Value::List(std::vector<Value>(items->rbegin(), items->rend()));
                   }});
  twins.push_back({"uniq", "mustUniq", Sig({anyT()}, listT()), [](Args a) -> Result<Value> {
                     Result<std::vector<Value>> items =
                         listArg(a[0], "Cannot find uniq on type {}");
                     if (!items) {
                       return Fail(items.error());
                     }
                     std::vector<Value> out;
                     for (Value& v : *items) {
                       // The first occurrence is kept and order is preserved: [1 1 2] gives [1 2].
                       // Because deepEqual compares types, an int 1 and an int64 1 both stay.
                       if (!inList(out, v)) {
                         out.push_back(std::move(v));
                       }
                     }
                     return Value::List(std::move(out));
                   }});
  twins.push_back({"without",
                   "mustWithout",
                   Sig({anyT()}, listT(), false, anyT()),
                   [](Args a) -> Result<Value> {
                     Result<std::vector<Value>> items =
                         listArg(a[0], "Cannot find without on type {}");
                     if (!items) {
                       return Fail(items.error());
                     }
                     std::vector<Value> omit;
                     for (const Value& v : a.subspan(1)) {
                       // Every argument after the list names a value to drop, and all its
                       // deepEqual matches are removed.
                       omit.push_back(v.Unboxed());
                     }
                     std::vector<Value> out;
                     for (Value& v : *items) {
                       if (!inList(omit, v)) {
                         out.push_back(std::move(v));
                       }
                     }
                     return Value::List(std::move(out));
                   }});
  twins.push_back({"has", "mustHas", Sig({anyT(), anyT()}, boolT()), [](Args a) -> Result<Value> {
                     // The list comes second here, as in `has 4 $list`. A nil list answers false
                     // instead of failing with the nil-dereference text.
                     if (isNilInterface(a[1])) {
                       return Value::Bool(false);
                     }
                     Result<std::vector<Value>> items = listArg(a[1], "Cannot find has on type {}");
                     if (!items) {
                       return Fail(items.error());
                     }
                     return Value::Bool(inList(*items, a[0].Unboxed()));
                   }});
  twins.push_back({"compact", "mustCompact", Sig({anyT()}, listT()), [](Args a) -> Result<Value> {
                     Result<std::vector<Value>> items = listArg(a[0], "Cannot compact on type {}");
                     if (!items) {
                       return Fail(items.error());
                     }
                     std::vector<Value> out;
                     for (Value& v : *items) {
                       // Elements that IsEmpty reports as empty are dropped, and the rest keep
                       // their order.
                       if (!IsEmpty(v)) {
                         out.push_back(std::move(v));
                       }
                     }
                     return Value::List(std::move(out));
                   }});
  twins.push_back({"slice", "mustSlice", Sig({anyT()}, anyT(), false, anyT()), sliceList});
  twins.push_back({"chunk", "mustChunk", Sig({intT(), anyT()}, tmpl::SliceOf(listT())), [](Args a) {
                     return chunk(a[0].AsInt(), a[1]);
                   }});
  for (Twin& t : twins) {
    // The copy keeps the plain twin's signature intact, so the two registrations differ only in
    // canFail and share one body.
    Signature mustSig = t.sig;
    mustSig.canFail = true;
    AddFunc(m, t.name, t.sig, t.body);
    AddFunc(m, t.mustName, mustSig, t.body);
  }

  AddFunc(m, "concat", Sig({}, anyT(), false, anyT()), [](Args a) -> Result<Value> {
    std::vector<Value> out;
    for (const Value& l : a) {
      // Every argument must be a list. A nil argument or a non-list stops the whole call.
      if (isNilInterface(l)) {
        return failText(std::string(kNilDeref));
      }
      if (!isList(l)) {
        return failText(fmt::format("Cannot concat type {} as list", tmpl::KindName(l.GetKind())));
      }
      // The cap is checked before each list is appended, using the running total.
      if (out.size() + l.Items().size() > kMaxListItems) {
        return failText("list too long");
      }
      for (const Value& v : l.Elements()) {
        out.push_back(v.Unboxed());
      }
    }
    if (out.empty()) {
      // Concatenating nothing, or only empty lists, gives a typed nil list.
      return nilList();
    }
    return Value::List(std::move(out));
  });
  AddFunc(m, "sortAlpha", Sig({anyT()}, tmpl::StringSliceType()), [](Args a) -> Result<Value> {
    if (!isList(a[0])) {
      // A non-list argument becomes a one-element []string of its text.
      return Value::StringList({ToString(a[0])});
    }
    std::vector<std::string> s = ToStrings(a[0]);
    // Sorting uses std::string ordering, which is bytewise: "B" sorts before "a".
    std::sort(s.begin(), s.end());
    return Value::StringList(s);
  });
}

void addDictFuncs(tmpl::FuncMap& m) {
  AddFunc(m, "dict", Sig({}, mapT(), false, anyT()), [](Args a) -> Result<Value> {
    tmpl::MapEntries entries;
    for (std::size_t i = 0; i < a.size(); i += 2) {
      // An odd last key gets "" as its value.
      Value v = i + 1 < a.size() ? a[i + 1].Unboxed() : str("");
      // Keys are converted to text, so `dict 1 "a"` has the key "1". A repeated key keeps its last
      // value.
      entries.insert_or_assign(str(ToString(a[i])), std::move(v));
    }
    return Value::Map(std::move(entries));
  });
  AddFunc(m, "get", Sig({mapT(), strT()}, anyT()), [](Args a) -> Result<Value> {
    auto it = a[0].Entries().find(a[1]);
    // A missing key gives "" rather than the invalid value.
    return it == a[0].Entries().end() ? str("") : it->second.Unboxed();
  });
  AddFunc(m, "set", Sig({mapT(), strT(), anyT()}, mapT()), [](Args a) -> Result<Value> {
    // The map is changed in place and then returned, so `$_ := set $d "k" 1` also changes $d.
    // Stores into a nil map, or of a value that reaches the map, fail.
    if (Error e = storeInMap(a[0], a[1], a[2].Unboxed())) {
      return Fail(std::move(e));
    }
    return a[0];
  });
  AddFunc(m, "unset", Sig({mapT(), strT()}, mapT()), [](Args a) -> Result<Value> {
    // unset on a nil map is a no-op, and either way the same map is returned.
    if (tmpl::MapEntries* e = a[0].MutableEntries()) {
      e->erase(a[1]);
    }
    return a[0];
  });
  AddFunc(m, "hasKey", Sig({mapT(), strT()}, boolT()), [](Args a) -> Result<Value> {
    return Value::Bool(a[0].Entries().contains(a[1]));
  });
  AddFunc(m, "pluck", Sig({strT()}, listT(), false, mapT()), [](Args a) -> Result<Value> {
    std::vector<Value> out;
    // The first argument is the key and the rest are maps. Maps that lack the key add nothing, and
    // the results follow argument order.
    for (const Value& d : a.subspan(1)) {
      auto it = d.Entries().find(a[0]);
      if (it != d.Entries().end()) {
        out.push_back(it->second.Unboxed());
      }
    }
    return Value::List(std::move(out));
  });
  AddFunc(m, "keys", Sig({}, tmpl::StringSliceType(), false, mapT()), [](Args a) -> Result<Value> {
    std::vector<std::string> out;
    for (const Value& d : a) {
      // Keys come map by map, each map's in sorted order. A key present in several maps appears
      // once per map.
      for (const auto& [k, _] : d.Entries()) {
        out.push_back(k.AsString());
      }
    }
    return Value::StringList(out);
  });
  AddFunc(m, "values", Sig({mapT()}, listT()), [](Args a) -> Result<Value> {
    std::vector<Value> out;
    // Values come out in the sorted order of their keys.
    for (const auto& [_, v] : a[0].Entries()) {
      out.push_back(v.Unboxed());
    }
    return Value::List(std::move(out));
  });
  auto select = [](bool keep) {
    return [keep](Args a) -> Result<Value> {
      tmpl::MapEntries out;
      for (const auto& [k, v] : a[0].Entries()) {
        bool listed = false;
        for (const Value& name : a.subspan(1)) {
          // A key is listed when any of the name arguments matches it. Names that are not keys are
          // ignored, and the values are copied over without unboxing.
          listed = listed || name.AsString() == k.AsString();
        }
        if (listed == keep) {
          out.emplace(k, v);
        }
      }
      return Value::Map(std::move(out));
    };
  };
  // pick keeps only the listed keys, and omit keeps only the unlisted ones. Both return a new map.
  AddFunc(m, "pick", Sig({mapT()}, mapT(), false, strT()), select(true));
  AddFunc(m, "omit", Sig({mapT()}, mapT(), false, strT()), select(false));
  AddFunc(m, "dig", Sig({}, anyT(), true, anyT()), dig);
  AddFunc(
      m, "merge", Sig({mapT()}, anyT(), false, mapT()), [](Args a) { return mergeMaps(a, false); });
  AddFunc(m, "mustMerge", Sig({mapT()}, anyT(), true, mapT()), [](Args a) {
    return mergeMaps(a, false);
  });
  AddFunc(m, "mergeOverwrite", Sig({mapT()}, anyT(), false, mapT()), [](Args a) {
    return mergeMaps(a, true);
  });
  AddFunc(m, "mustMergeOverwrite", Sig({mapT()}, anyT(), true, mapT()), [](Args a) {
    return mergeMaps(a, true);
  });
  AddFunc(m, "deepCopy", Sig({anyT()}, anyT()), [](Args a) -> Result<Value> {
    // Copying nil or a missing value fails with reflection's zero-value text before any copy
    // starts.
    if (isZeroValue(a[0])) {
      return failText(std::string(kZeroValueCopy));
    }
    Result<Value> c = deepCopy(a[0].Unboxed(), 0);
    if (!c) {
      return failText("deepCopy error: " + c.error().Text());
    }
    return c;
  });
  AddFunc(m, "mustDeepCopy", Sig({anyT()}, anyT(), true), [](Args a) -> Result<Value> {
    if (isZeroValue(a[0])) {
      return failText(std::string(kZeroValueCopy));
    }
    return deepCopy(a[0].Unboxed(), 0);
  });
  AddFunc(m, "deepEqual", Sig({anyT(), anyT()}, boolT()), [](Args a) -> Result<Value> {
    // Both sides are unboxed first, so the interface a value was read from does not affect the
    // answer.
    return Value::Bool(deepEqual(a[0].Unboxed(), a[1].Unboxed(), 0));
  });
}

void addDefaultFuncs(tmpl::FuncMap& m) {
  AddFunc(m, "default", Sig({anyT()}, anyT(), false, anyT()), [](Args a) -> Result<Value> {
    // The default comes first and the tested value second, as in `.V | default "x"`. With only the
    // default given, or an empty value, the default is returned. Further arguments are ignored.
    if (a.size() < 2 || IsEmpty(a[1])) {
      return a[0];
    }
    return a[1];
  });
  AddFunc(m, "empty", Sig({anyT()}, boolT()), [](Args a) -> Result<Value> {
    return Value::Bool(IsEmpty(a[0]));
  });
  AddFunc(m, "coalesce", Sig({}, anyT(), false, anyT()), [](Args a) -> Result<Value> {
    for (const Value& v : a) {
      if (!IsEmpty(v)) {
        // The first non-empty argument is returned as passed. When all are empty, or there are
        // none, the result is the nil interface.
        return v;
      }
    }
    return Value::Nil();
  });
  AddFunc(m, "all", Sig({}, boolT(), false, anyT()), [](Args a) -> Result<Value> {
    // With no arguments, all is true and any is false.
    return Value::Bool(std::none_of(a.begin(), a.end(), IsEmpty));
  });
  AddFunc(m, "any", Sig({}, boolT(), false, anyT()), [](Args a) -> Result<Value> {
    return Value::Bool(!std::all_of(a.begin(), a.end(), IsEmpty));
  });
  AddFunc(m, "ternary", Sig({anyT(), anyT(), boolT()}, anyT()), [](Args a) -> Result<Value> {
    // The order is (value if true, value if false, condition): `ternary "y" "n" true` gives "y".
    return a[2].AsBool() ? a[0] : a[1];
  });
  AddFunc(m, "fail", Sig({strT()}, strT(), true), [](Args a) -> Result<Value> {
    // The call always fails, and the template's text becomes the error message.
    return failText(a[0].AsString());
  });
}
} // namespace

void addDataFuncs(tmpl::FuncMap& m) {
  // The list, dict and default groups are defined above. The remaining groups come from the
  // binddata namespace, all registering into the same function map.
  addListFuncs(m);
  addDictFuncs(m);
  addDefaultFuncs(m);
  binddata::addJsonFuncs(m);
  binddata::addReflectFuncs(m);
  binddata::addSystemFuncs(m);
  binddata::addRandomFuncs(m);
  binddata::addCryptoFuncs(m);
}

} // namespace ostrel::tmplfn
