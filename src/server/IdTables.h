// The server's two hot lookups, by peer id and by view id, as flat tables: each one is searched for
// every datagram, and a node-based map's search costs a cache miss per node it passes. Both read like a
// map (find, end, operator[], erase, iteration over pairs), and their elements never move, so a pointer to
// one stays good until it is erased.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/Host.h"

namespace ka::server {

namespace detail {

/// Walks a vector of owning pointers as the pairs they point to.
template <class Value, class Slot>
class NodeIterator {
public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  NodeIterator() = default;
  explicit NodeIterator(Slot* at) : m_at(at) {}
  /// The mutable iterator converts to the const one.
  template <class V, class S>
  NodeIterator(const NodeIterator<V, S>& other) : m_at(other.slot()) {}
  Value& operator*() const { return **m_at; }
  Value* operator->() const { return &**m_at; }
  NodeIterator& operator++() {
    ++m_at;
    return *this;
  }
  NodeIterator operator++(int) {
    NodeIterator old = *this;
    ++m_at;
    return old;
  }
  friend bool operator==(const NodeIterator& a, const NodeIterator& b) { return a.m_at == b.m_at; }
  Slot* slot() const { return m_at; }

private:
  Slot* m_at = nullptr;
};

/// What both tables are made of: owning pointers to pairs, walked as the pairs.
template <class T>
class NodeList {
public:
  using key_type = std::uint32_t;
  using value_type = std::pair<const key_type, T>;
  using iterator = NodeIterator<value_type, std::unique_ptr<value_type>>;
  using const_iterator = NodeIterator<const value_type, const std::unique_ptr<value_type>>;

  iterator begin() { return iterator(m_nodes.data()); }
  iterator end() { return iterator(m_nodes.data() + m_nodes.size()); }
  const_iterator begin() const { return const_iterator(m_nodes.data()); }
  const_iterator end() const { return const_iterator(m_nodes.data() + m_nodes.size()); }
  std::size_t size() const { return m_nodes.size(); }
  bool empty() const { return m_nodes.empty(); }

protected:
  iterator nodeAt(std::size_t i) { return iterator(m_nodes.data() + i); }
  std::size_t indexOf(const_iterator it) const { return static_cast<std::size_t>(it.slot() - m_nodes.data()); }
  static std::unique_ptr<value_type> make(key_type id) {
    return std::make_unique<value_type>(std::piecewise_construct, std::forward_as_tuple(id), std::tuple<>());
  }
  std::vector<std::unique_ptr<value_type>> m_nodes;
};

}  // namespace detail

/// Elements by 32-bit id in id order: the ids sit apart from the elements in one sorted array, so a
/// search reads a line or two, and a walk in order touches only the elements it looks at. Inserting and
/// erasing shift the arrays; that is for rare events (spawns, leaves, scene loads), not for every datagram.
template <class T>
class SortedIdMap : public detail::NodeList<T> {
  using Base = detail::NodeList<T>;
  using Base::m_nodes;

public:
  using Base::end;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::key_type;
  /// The ids in order, next to each other: what walks alongside another sorted list read.
  const std::vector<key_type>& ids() const { return m_ids; }
  /// Where the pointers to the elements sit, in the same order: for fetching ahead.
  const void* nodes() const { return m_nodes.data(); }

  iterator find(key_type id) {
    std::size_t i = lowerBound(id);
    return i < m_ids.size() && m_ids[i] == id ? this->nodeAt(i) : end();
  }
  const_iterator find(key_type id) const { return const_cast<SortedIdMap*>(this)->find(id); }
  std::size_t count(key_type id) const { return find(id) == end() ? 0 : 1; }
  T& operator[](key_type id) {
    std::size_t i = lowerBound(id);
    if (i < m_ids.size() && m_ids[i] == id) return m_nodes[i]->second;
    m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(i), id);
    auto node = Base::make(id);
    return (*m_nodes.insert(m_nodes.begin() + static_cast<std::ptrdiff_t>(i), std::move(node)))->second;
  }
  /// Erases one element; the iterator returned is the one after it.
  iterator erase(const_iterator it) {
    auto i = static_cast<std::ptrdiff_t>(this->indexOf(it));
    m_ids.erase(m_ids.begin() + i);
    m_nodes.erase(m_nodes.begin() + i);
    return this->nodeAt(static_cast<std::size_t>(i));
  }
  void clear() {
    m_ids.clear();
    m_nodes.clear();
  }

private:
  std::size_t lowerBound(key_type id) const {
    return static_cast<std::size_t>(std::lower_bound(m_ids.begin(), m_ids.end(), id) - m_ids.begin());
  }
  std::vector<key_type> m_ids;
};

/// Elements by peer id, in no order, found through the id's slot bits (`peerSlot`): a host that numbers
/// by slot, as EnetHost does, never has two live ids on one slot, so a search reads one array entry and
/// the element. Ids that do share a slot (any other numbering) are kept in a hash map beside it.
template <class T>
class SlotIdMap : public detail::NodeList<T> {
  using Base = detail::NodeList<T>;
  using Base::m_nodes;

public:
  using Base::end;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::key_type;
  SlotIdMap() : m_slots(std::size_t{1} << kPeerSlotBits) {}

  iterator find(key_type id) {
    const Slot& slot = m_slots[peerSlot(id)];
    if (slot.index != kNone && slot.id == id) return this->nodeAt(slot.index);
    if (m_spill.empty()) return end();
    auto s = m_spill.find(id);
    return s == m_spill.end() ? end() : this->nodeAt(s->second);
  }
  const_iterator find(key_type id) const { return const_cast<SlotIdMap*>(this)->find(id); }
  std::size_t count(key_type id) const { return find(id) == end() ? 0 : 1; }
  T& at(key_type id) {
    auto it = find(id);
    if (it == end()) throw std::out_of_range("no element with id " + std::to_string(id));
    return it->second;
  }
  T& operator[](key_type id) {
    if (auto it = find(id); it != end()) return it->second;
    auto i = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back(Base::make(id));
    Slot& slot = m_slots[peerSlot(id)];
    if (slot.index == kNone) slot = {id, i};
    else m_spill.emplace(id, i);
    return m_nodes.back()->second;
  }
  /// Erases one element; the last one takes its place, so the iterator returned is the next one to visit.
  iterator erase(const_iterator it) {
    auto i = static_cast<std::uint32_t>(this->indexOf(it));
    auto last = static_cast<std::uint32_t>(m_nodes.size() - 1);
    where(m_nodes[i]->first, i) = kNone;
    m_spill.erase(m_nodes[i]->first);
    if (i != last) {
      where(m_nodes[last]->first, last) = i;
      m_nodes[i] = std::move(m_nodes[last]);
    }
    m_nodes.pop_back();
    return this->nodeAt(static_cast<std::size_t>(i));
  }
  void clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_spill.clear();
    m_nodes.clear();
  }

private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  /// The entry that holds `index`, the index of the element with `id`.
  std::uint32_t& where(key_type id, std::uint32_t index) {
    Slot& slot = m_slots[peerSlot(id)];
    return slot.index == index ? slot.index : m_spill.find(id)->second;
  }

  /// The id beside the index, so that a search reads no element but the one it finds.
  struct Slot {
    key_type id = 0;
    std::uint32_t index = kNone;
  };
  std::vector<Slot> m_slots;                            ///< by the id's low bits: the element holding it
  std::unordered_map<key_type, std::uint32_t> m_spill;  ///< indices of elements whose slot another one holds
};

}  // namespace ka::server
