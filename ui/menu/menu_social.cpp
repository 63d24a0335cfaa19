/*
 * Runs the friends and servers tabs on one shared set of buttons. draw asks all_rows for the
 * current tab's list, cuts out one page of it into _shown and decides which buttons show;
 * press_row then acts on _shown. Server and presence requests go out through the menu's net
 * functions, each of which may be unset, and a busy flag holds back a second request until the
 * first has answered. Replies and invite results change the page's state first and then redraw
 * where the menu can show it.
 */
#include <algorithm>

#include "engine/core/scene_tree.h"
#include "game/core/friends.h"
#include "game/progress/boosts.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using menu_well::fmt;

namespace {
constexpr int FRIENDS = 4, SERVERS = 5;

// Falls back to "Your friend" when the id is not in the list, so notes still read as sentences.
std::string friend_name(const std::string& id) {
  std::string name = "Your friend";
  for (const auto& f : Friends::list())
    if (f.id == id) name = f.name;
  return name;
}
}  // namespace

void SocialPage::build(Node3D* centre) {
  using M = ThreeMenu;
  const float W = M::W, H = M::H;
  _root = centre->create_child<Node3D>("social");
  _crumb = add_text(_root, "", 26, Vec3(-W / 2 + 0.025f, H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  _arrows[0] = button(_root, Vec2(0.08f, 0.05f), "<", 24, C::TAN, Vec2(0.13f, H / 2 - 0.085f), [this] {
    set_page(-1, true);
    clicked();
  });
  _arrows[1] = button(_root, Vec2(0.08f, 0.05f), ">", 24, C::TAN, Vec2(0.22f, H / 2 - 0.085f), [this] {
    set_page(1, true);
    clicked();
  });
  for (int r = 0; r < M::S_ROWS; ++r) {
    _rows[size_t(r)] = button(_root, Vec2(W - 0.05f, 0.062f), "", 24, C::CREAM, Vec2(0, H / 2 - 0.155f - 0.068f * r),
                              [this, r] { press_row(r); });
    _rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    _rows[size_t(r)]->text_label()->set_position(Vec3(-(W - 0.05f) / 2 + 0.012f, 0, UiButton::LABEL_Z));
  }
  // Shares its place at the foot of the card with the three friend buttons below; draw shows it on
  // the servers tab and them on the friends tab.
  _action = button(_root, Vec2(0.3f, 0.05f), "Refresh list", 24, C::GOLD, Vec2(0, -H / 2 + 0.035f), [this] {
    MonkeUi* ui = m.ui;
    bool in = ui && ui->net.in_world && ui->net.in_world();
    // Asked again at the press, so the choice follows the room state now and not the label of the
    // last redraw.
    if (in) {
      if (ui->net.leave_world) ui->net.leave_world();
    } else {
      refresh_servers();
    }
    clicked();
  });
  const char* names[] = {"Join", "Invite", "Remove"};
  const Color colours[] = {C::GOLD, C::GOLD, C::RED};
  for (int k = 0; k < 3; ++k)
    _friend[size_t(k)] = button(_root, Vec2(0.15f, 0.05f), names[k], 22, colours[k],
                                Vec2(-0.16f + 0.16f * k, -H / 2 + 0.035f), [this, k] { _friend_action(k); });
}

void SocialPage::_friend_action(int k) {
  MonkeUi* ui = m.ui;
  std::string id = chosen, name = friend_name(id);
  if (k == 0) {
    // The note is set before the net call, so a result that writes its own note during that call
    // is not overwritten.
    note = "Sailing to " + name + "...";
    if (ui && ui->net.join_friend) ui->net.join_friend(id);
  } else if (k == 1) {
    note = "Inviting " + name + "...";
    if (ui && ui->net.invite) ui->net.invite(id);
  } else {
    Friends::remove(id);
    if (ui && ui->net.sync_friends) ui->net.sync_friends();
    chosen.clear();
    note.clear();
  }
  clicked();
}

// Only the lower end is held here: page 0 stepped by -1 stays 0. The upper end depends on the row
// count, so draw clamps it.
void SocialPage::set_page(int i, bool relative) { page = std::max(0, relative ? page + i : i); }

std::vector<MenuRow> SocialPage::all_rows() const {
  // Stands in when the menu has no ui. It is static so that the reference below stays valid, and
  // friend_rows tests its unset functions before calling them.
  static const UiNet none;
  const UiNet& net = m.ui ? m.ui->net : none;
  if (m.tab == SERVERS) return server_rows(servers, fetching);
  return friend_rows(net, chosen);
}

void SocialPage::refresh_servers() {
  if (fetching) return;
  // Set before the redraw so that the list shows its "looking for servers" row while the request
  // runs.
  fetching = true;
  m.redraw();
  MonkeUi* ui = m.ui;
  if (!ui || !ui->net.list_servers) {
    fetching = false;
    m.redraw();
    return;
  }
  // The reply can come after the menu is gone, so the callback holds a reference it can test
  // instead of this page's pointer, and reaches the page again through the menu.
  ObjectRef<ThreeMenu> self(&m);
  ui->net.list_servers([self](Json list) {
    ThreeMenu* menu = self.get();
    if (!menu) return;
    menu->social().servers = list.is_array() ? list : Json::array();
    menu->social().fetching = false;
    // The list and the flag are updated even while the menu is out of the tree; only the redraw
    // waits for it to be inside.
    if (menu->is_inside_tree()) menu->redraw();
  });
}

void SocialPage::refresh_presence() {
  MonkeUi* ui = m.ui;
  // With no friends saved there is no presence to ask for, so no request is made and the busy flag
  // stays clear.
  if (presence_busy || Friends::list().empty() || !ui || !ui->net.refresh_presence) return;
  presence_busy = true;
  ObjectRef<ThreeMenu> self(&m);
  ui->net.refresh_presence([self] {
    ThreeMenu* menu = self.get();
    if (!menu) return;
    menu->social().presence_busy = false;
    if (menu->is_inside_tree() && menu->tab == FRIENDS) menu->redraw();
  });
}

void SocialPage::on_presence_changed() {
  if (m.is_inside_tree() && m.tab == FRIENDS) m.redraw();
}

void SocialPage::on_invite_sent(const std::string& id, bool ok) {
  std::string name = friend_name(id);
  note = ok ? "Invite sent to " + name + "!" : name + " isn't on the server (or hasn't added you)";
  if (m.tab == FRIENDS) m.redraw();
}

void SocialPage::on_invite_declined(const std::string&, const std::string& name) {
  note = name + " declined your invite.";
  if (m.tab == FRIENDS) m.redraw();
}

void SocialPage::press_row(int r) {
  if (size_t(r) < _shown.size()) {
    // A copy, because a redraw during the calls below would refill _shown and leave a reference
    // dangling.
    const MenuRow row = _shown[size_t(r)];
    UiNet* net = m.ui ? &m.ui->net : nullptr;
    if (row.kind == "friend") {
      if (Friends::has(row.id)) {
        chosen = chosen == row.id ? "" : row.id;
      } else {
        Friends::add(row.id, row.name);
        if (net && net->sync_friends) net->sync_friends();
      }
    } else if (row.kind == "public") {
      if (net && net->join_public) net->join_public(std::nullopt);
    } else if (row.kind == "server") {
      if (net && net->join_public) net->join_public(std::make_pair(row.host, row.port));
    }
  }
  clicked();
}

void SocialPage::draw() {
  using M = ThreeMenu;
  MonkeUi* ui = m.ui;
  const int tab = m.tab;
  bool on = tab == FRIENDS || tab == SERVERS;
  _root->set_visible(on);
  // Comes before all_rows, which marks the chosen friend's row, so a friend removed elsewhere is
  // no longer selected.
  if (!Friends::has(chosen)) chosen.clear();
  auto rows = on ? all_rows() : std::vector<MenuRow>{};
  // Rounds up: at 5 rows a page, 11 rows give (11 + 4) / 5 = 3 pages and 10 give 2. An empty list
  // still counts as one page, which keeps the clamp's range valid.
  int pages = std::max(1, int((rows.size() + M::S_ROWS - 1) / M::S_ROWS));
  // On other tabs the list is empty, so this also puts the page back to 0 when the menu is redrawn
  // there.
  page = std::clamp(page, 0, pages - 1);
  _shown.clear();
  for (size_t i = size_t(page * M::S_ROWS); i < rows.size() && _shown.size() < size_t(M::S_ROWS); ++i)
    _shown.push_back(rows[i]);
  bool arrows = on && rows.size() > size_t(M::S_ROWS);
  for (MenuButton* b : _arrows) b->set_shown(arrows);
  if (on) {
    std::string sub;
    if (tab == SERVERS) {
      sub = ui && ui->net.status ? ui->net.status() : "NOT CONNECTED";
      std::string boost = Boosts::line();
      if (!boost.empty()) sub += "   BOOST " + boost;
    } else {
      sub = !note.empty() ? note : fmt("%d saved", int(Friends::list().size()));
    }
    _crumb->text = fmt("%s   (%s)", tab == SERVERS ? "Servers" : "Friends", sub.c_str());
  }
  for (int r = 0; r < M::S_ROWS; ++r) {
    MenuButton* b = _rows[size_t(r)];
    bool has = on && size_t(r) < _shown.size();
    b->set_shown(has);
    if (!has) continue;
    const MenuRow& row = _shown[size_t(r)];
    b->set_text(row.label);
    b->set_colour(row.kind == "none" ? C::TAN : row.sel ? C::GOLD : (row.on || row.online) ? C::GREEN : C::CREAM);
  }
  bool in_room = ui && ui->net.in_world && ui->net.in_world();
  _action->set_shown(on && tab == SERVERS);
  _action->set_text(in_room ? "Leave room" : "Refresh list");
  bool fr = on && tab == FRIENDS && !chosen.empty();
  std::string froom = fr && ui && ui->net.presence_room ? ui->net.presence_room(chosen) : "";
  std::string here_room = ui && ui->net.room ? ui->net.room() : "";
  bool friend_here = false;
  if (fr && ui && ui->net.peers)
    for (const auto& p : ui->net.peers())
      if (p.user == chosen || (p.user.empty() && p.name == chosen)) friend_here = true;
  bool dedicated = ui && ui->net.link && ui->net.link() == "dedicated";
  // Join needs the friend to be in a known room other than ours. Invite needs a dedicated link, us
  // in a room and the friend not already in it. Remove needs just a chosen friend.
  _friend[0]->set_shown(fr && !froom.empty() && froom != here_room);
  _friend[1]->set_shown(fr && dedicated && in_room && !friend_here);
  _friend[2]->set_shown(fr);
}

std::vector<MenuButton*> SocialPage::rows() const {
  std::vector<MenuButton*> out;
  for (MenuButton* b : _rows)
    if (b && b->shown()) out.push_back(b);
  return out;
}

std::string SocialPage::crumb() const { return _crumb ? _crumb->text : ""; }

}  // namespace vt
