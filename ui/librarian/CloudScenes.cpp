// The scenes of the account screens, the terms page and the preset information panel: views made
// in code with their outlets and actions.
#include "CloudScenes.h"

#include <memory>
#include <string>

#include "AutoLayoutUtils.h"
#include "Button.h"
#include "CloudAccountController.h"
#include "GDPRTermsViewController.h"
#include "LayoutConstraint.h"
#include "Layer.h"
#include "PresetInfoViewController.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace librarian {

namespace {

using Attr = kit::LayoutAttribute;

// The account screens fill the librarian's list area.
constexpr double kAccountWidth = 311;
constexpr double kAccountHeight = 500;
constexpr double kFormLeft = 30;
// The form is centred: 311 - 2 * 30 leaves a width of 251 with equal margins, so a change to the
// left margin narrows every form row as well.
constexpr double kFormWidth = kAccountWidth - 2 * kFormLeft;
constexpr double kFieldHeight = 22;
constexpr double kButtonHeight = 26;
// The terms page.
constexpr double kTermsSide = 500;
// The information panel: a column of captions beside a column of controls.
constexpr double kInfoCaptionWidth = 110;
// Captions are placed from 10 with a width of kInfoCaptionWidth - 10, so they end at 110 and leave
// a gap of 10 before the controls.
constexpr double kInfoControlLeft = 120;
constexpr double kInfoControlWidth = 270;
constexpr double kInfoRowHeight = 34;
// Must equal the number of rows buildPresetInfoView adds, because the height of the panel is
// worked out from it before any row exists. Today that is six text fields, seven containers and
// two labels; another row without a change here would run past the bottom edge.
constexpr int kInfoRows = 15;

// Puts a view at a place of its container: left and top from the container's edges, fixed size.
template <class V>
std::shared_ptr<V> place(std::shared_ptr<V> view, const std::shared_ptr<kit::View>& container, kit::Rect at) {
    // The view joins the container first, since the left and top constraints below are measured
    // from that container. Note that adopt takes the container first, while addSubview takes the
    // child first.
    AutoLayoutUtils::adopt(container, view);
    container->addConstraints({kit::LayoutConstraint::make(view, Attr::left, at.origin.x),
                               kit::LayoutConstraint::make(view, Attr::top, at.origin.y),
                               kit::LayoutConstraint::make(view, Attr::width, at.size.width),
                               kit::LayoutConstraint::make(view, Attr::height, at.size.height)});
    return view;
}

// Makes white text for a dark background. An empty text is allowed: the builders use it for labels
// whose wording is not known when the view is built.
std::shared_ptr<kit::TextField> caption(const std::string& text, double size,
                                        kit::TextAlignment alignment = kit::TextAlignment::left) {
    auto label = kit::TextField::labelWithString(text);
    label->setFont(kit::Font::system(size));
    label->setTextColor(kit::Color::white());
    label->setAlignment(alignment);
    return label;
}

// The field type is a template parameter so that one helper serves plain and secure fields and
// returns the exact type the controller's outlet needs.
template <class Field>
std::shared_ptr<Field> entryField() {
    auto field = kit::make<Field>(kit::FromInterfaceFile{});
    field->setEditable(true);
    return field;
}

// The action is a plain string that the target compares by text, as
// GDPRTermsViewController::performAction does. A name changed here must change there too, colon
// included, or the press no longer matches; the compiler cannot notice the difference.
std::shared_ptr<kit::Button> actionButton(const std::string& title, const std::string& action,
                                          const std::shared_ptr<kit::Responder>& target,
                                          kit::ButtonType type = kit::ButtonType::momentaryPushIn) {
    auto button = kit::make<kit::Button>(title, type);
    button->setTarget(target);
    button->setAction(action);
    return button;
}

// A container over the whole of the root.
std::shared_ptr<kit::View> page(const std::shared_ptr<kit::View>& root) {
    // Pages made for the same root cover the same area. Nothing here hides any of them, so
    // choosing the visible page is left to the controller that receives the containers.
    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    AutoLayoutUtils::addSubview(container, root);
    return container;
}

// A caption over a field, one pair per form row.
template <class Field>
std::shared_ptr<Field> formRow(const std::shared_ptr<kit::View>& container, const std::string& title, double top) {
    // A row takes 38 points: the caption covers top to top + 14 and the field top + 16 to top +
    // 38. With top 80 the field ends at 118, so the next row at 124 leaves a gap of 6. Rows set
    // closer than 38 points would overlap.
    place(caption(title, 11), container, {kFormLeft, top, kFormWidth, 14});
    return place(entryField<Field>(), container, {kFormLeft, top + 16, kFormWidth, kFieldHeight});
}

// Builds five pages over one root: log in, create an account, reset the password, automatic login
// and no connection. Each page's container goes into its own outlet so that the controller can
// handle the pages separately, and the root is handed over once the outlets are connected.
void buildAccountView(CloudAccountController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kAccountWidth, kAccountHeight});
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(kit::Color::rgb255(30, 30, 30));
    // sharedSelf needs a controller already owned by a shared pointer, so this builder cannot run
    // from the controller's constructor. The scene makes the controller first and only then sets
    // the builder.
    const auto target = controller.sharedSelf<CloudAccountController>();
    // Width of one of two buttons side by side with a gap of 10: (251 - 10) / 2 is 120.5. The
    // second button starts at 30 + 120.5 + 10 = 160.5 and ends at 281, the right edge of the form.
    const double half = (kFormWidth - 10) / 2;

    auto login = page(root);
    controller.loginContainerView = login;
    // Placed with its full size but no text, so the row keeps its space whatever message is set
    // later. The label of the creation page is made in the same way.
    controller.accountLoginLabel =
        place(caption("", 15, kit::TextAlignment::center), login, {kFormLeft, 40, kFormWidth, 20});
    controller.loginUserName = formRow<kit::TextField>(login, "User name", 80);
    controller.loginPassword = formRow<kit::SecureTextField>(login, "Password", 124);
    controller.loginButton =
        place(actionButton("Log In", "loginButtonClicked:", target), login, {kFormLeft, 178, kFormWidth, kButtonHeight});
    controller.forgotYourPasswordButton = place(actionButton("Forgot your password?", "forgotYourPasswordClicked:", target),
                                                login, {kFormLeft, 222, kFormWidth, kButtonHeight});
    controller.createNewAccountButton = place(actionButton("Create a new account", "createNewAccountButtonClicked:", target),
                                              login, {kFormLeft, 256, kFormWidth, kButtonHeight});

    auto create = page(root);
    controller.accountCreateContainerView = create;
    controller.accountCreateLabel =
        place(caption("", 15, kit::TextAlignment::center), create, {kFormLeft, 20, kFormWidth, 20});
    // Four rows at a step of 44 start at 52, and the last field ends at 184 + 38 = 222. The
    // checkbox at 232 and the buttons at 270 have to move down if a row is added.
    controller.accountCreateUserName = formRow<kit::TextField>(create, "User name", 52);
    controller.accountCreateEmail = formRow<kit::TextField>(create, "E-mail address", 96);
    controller.accountCreatePassword1 = formRow<kit::SecureTextField>(create, "Password", 140);
    controller.accountCreatePassword2 = formRow<kit::SecureTextField>(create, "Confirm password", 184);
    // Unlike the push buttons this checkbox gets no target and no action here; the outlet is the
    // only connection the builder makes to it.
    controller.receivePromotionsButton =
        place(kit::make<kit::Button>("Send me news and offers", kit::ButtonType::switchButton), create,
              {kFormLeft, 232, kFormWidth, 18});
    controller.accountCreateCancelButton = place(actionButton("Cancel", "cancelCreationButtonClicked:", target), create,
                                                 {kFormLeft, 270, half, kButtonHeight});
    controller.accountCreateCreateButton = place(actionButton("Create", "createButtonClicked:", target), create,
                                                 {kFormLeft + half + 10, 270, half, kButtonHeight});

    auto reset = page(root);
    controller.forgotPasswordContainerView = reset;
    // The two captions of this page have no outlets, so their wording is fixed here, unlike the
    // message labels of the login and creation pages.
    place(caption("Reset Password", 15, kit::TextAlignment::center), reset, {kFormLeft, 40, kFormWidth, 20});
    place(caption("Enter your user name or your e-mail address.", 11, kit::TextAlignment::center), reset,
          {kFormLeft, 66, kFormWidth, 14});
    controller.forgotPasswordUserName = formRow<kit::TextField>(reset, "User name", 96);
    controller.forgotPasswordEmailAddress = formRow<kit::TextField>(reset, "E-mail address", 140);
    controller.forgotPasswordCancelButton = place(actionButton("Cancel", "forgotPasswordCancelButtonClicked:", target),
                                                  reset, {kFormLeft, 194, half, kButtonHeight});
    controller.forgotPasswordResetButton = place(actionButton("Reset", "forgotPasswordResetButtonClicked:", target),
                                                 reset, {kFormLeft + half + 10, 194, half, kButtonHeight});

    // This page has no button or field, only its container outlet, so the user cannot leave it by
    // a control of its own.
    auto automatic = page(root);
    controller.autoLoginContainerView = automatic;
    place(caption("Logging in to your Taloran account...", 13, kit::TextAlignment::center), automatic,
          {kFormLeft, 200, kFormWidth, 18});

    auto offline = page(root);
    controller.noInternetConnectionContainerView = offline;
    place(caption("No internet connection", 15, kit::TextAlignment::center), offline, {kFormLeft, 190, kFormWidth, 20});
    // Two lines: the message is wider than the form in the drawing font.
    place(caption("Cloud presets return", 11, kit::TextAlignment::center), offline, {kFormLeft, 216, kFormWidth, 14});
    place(caption("when the connection does.", 11, kit::TextAlignment::center), offline,
          {kFormLeft, 232, kFormWidth, 14});

    controller.setView(root);
}

// Lays out a square page of 500: the container for the web view takes 480 by 440 from 10, 10 and
// so ends at 450, and the buttons stand below it from 460 to 486.
void buildTermsView(GDPRTermsViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kTermsSide, kTermsSide});
    const auto target = controller.sharedSelf<GDPRTermsViewController>();
    // Only the empty container is made here. The controller puts its web view into it in
    // viewDidLoad, so this outlet has to be set by the time that runs.
    controller.webViewContainer =
        place(kit::make<kit::View>(kit::FromInterfaceFile{}), root, {10, 10, kTermsSide - 20, kTermsSide - 60});
    // Both buttons are placed from the right edge: Decline covers 290 to 385 and Accept 395 to
    // 490, which lines up with the right edge of the web view's container.
    controller.declineButton =
        place(actionButton("Decline", "declineButtonClicked:", target), root, {kTermsSide - 210, kTermsSide - 40, 95, 26});
    controller.acceptButton =
        place(actionButton("Accept", "acceptButtonClicked:", target), root, {kTermsSide - 105, kTermsSide - 40, 95, 26});
    // The styled title is built from the plain title set by actionButton, so this loop has to come
    // after both buttons are made. A later change of the wording has to carry the font and colour
    // again if it is to look the same.
    for (const auto& button : {controller.declineButton, controller.acceptButton}) {
        button->setAttributedTitle(
            kit::AttributedString(button->title(), kit::Font::system(13), kit::Color::white(), kit::TextAlignment::center));
    }
    controller.setView(root);
}

// Fills the panel from top to bottom: the order of the calls below is the order of the rows on
// screen, because each call takes the next free row. The root measures 120 + 270 + 10 = 400 by 15
// * 34 + 20 = 530.
void buildPresetInfoView(PresetInfoViewController& controller) {
    auto root = kit::make<kit::View>(
        kit::Rect{0, 0, kInfoControlLeft + kInfoControlWidth + 10, kInfoRows * kInfoRowHeight + 20});
    // Shared by reference with the lambdas below, which therefore must not outlive this function.
    int row = 0;
    const auto next = [&](const std::string& title, std::shared_ptr<kit::View> control) {
        // The old value of row is used and then raised: the first row starts at 10, the second at
        // 44 and the fifteenth at 10 + 14 * 34 = 486. Its control is 30 high and ends at 516,
        // inside the height of 530.
        const double top = 10 + row++ * kInfoRowHeight;
        // The caption starts 6 points below the top of the row so that its 16 points sit near the
        // middle of the taller control.
        place(caption(title, 12, kit::TextAlignment::right), root, {10, top + 6, kInfoCaptionWidth - 10, 16});
        place(std::move(control), root, {kInfoControlLeft, top, kInfoControlWidth, kInfoRowHeight - 4});
    };
    // Returns the concrete field type although next takes a plain view, so the result fits the
    // controller's outlet without a cast.
    const auto field = [&](const std::string& title) {
        auto made = entryField<kit::TextField>();
        next(title, made);
        return made;
    };
    // Makes an empty view that only reserves the place of a control; nothing is put into it here.
    const auto container = [&](const std::string& title) {
        auto made = kit::make<kit::View>(kit::FromInterfaceFile{});
        next(title, made);
        return made;
    };
    // The title becomes the caption on the left, while the returned label on the right starts
    // empty and holds the value.
    const auto label = [&](const std::string& title) {
        auto made = caption("", 12);
        next(title, made);
        return made;
    };
    controller.presetNameTextField = field("Name");
    controller.presetLabelTextField = field("Label");
    controller.songNameTextField = field("Song");
    controller.bandNameTextField = field("Band");
    controller.guitaristNameTextField = field("Guitarist");
    controller.notesTextField = field("Notes");
    // Tab goes round the typed fields.
    const std::shared_ptr<kit::View> typed[] = {controller.presetNameTextField, controller.presetLabelTextField,
                                                controller.songNameTextField,   controller.bandNameTextField,
                                                controller.guitaristNameTextField, controller.notesTextField};
    for (std::size_t index = 0; index < std::size(typed); ++index) {
        // The remainder closes the ring: with six fields, index 5 gives (5 + 1) % 6 = 0, so Tab in
        // Notes leads back to Name. The array has to follow the order of the rows for Tab to move
        // downwards.
        typed[index]->setNextKeyView(typed[(index + 1) % std::size(typed)]);
    }
    // These rows and the ones below stay out of the Tab ring, which is already closed over the six
    // typed fields.
    controller.styleContainerView = container("Style");
    controller.subStyleContainerView = container("Sub-style");
    controller.typeContainerView = container("Type");
    controller.instrumentContainerView = container("Instrument");
    controller.pickupContainerView = container("Pickup");
    controller.positionContainerView = container("Position");
    controller.authorLabel = label("Author");
    controller.postedDateLabel = label("Posted");
    controller.ratingContainerView = container("Rating");
    controller.setView(root);
}

}  // namespace

// Each factory makes its controller, stores the matching builder in it and returns it as a plain
// object; no view is built at this point. The builders are free functions that receive the
// controller by reference, so storing one in the controller creates no ownership cycle.
void registerCloudScenes(kit::UiRegistry& registry) {
    registry.registerScene("Cloud", "CloudAccountController", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<CloudAccountController>(tag);
        controller->viewBuilder = buildAccountView;
        // The cast gives the lambda the general object type as its return type instead of the
        // concrete controller.
        return std::static_pointer_cast<kit::Object>(controller);
    });
    registry.registerScene("Cloud", "GDPRTermsViewController", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<GDPRTermsViewController>(tag);
        controller->viewBuilder = buildTermsView;
        return std::static_pointer_cast<kit::Object>(controller);
    });
    registry.registerScene("PresetInfo", "PresetInfoViewController", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<PresetInfoViewController>(tag);
        controller->viewBuilder = buildPresetInfoView;
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace librarian
