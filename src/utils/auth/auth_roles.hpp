// The role names of both token kinds: legacy user roles, the identity server's end-user roles,
// the service client ids used as resources and audiences, and the fine-grained client roles.
// Constant tables; safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "utils/records/enum_field.hpp"

namespace orx::utils {

// Roles of legacy tokens (the user's "role" claim).
enum class UserRole { Admin, User, Service };
template <>
struct EnumTraits<UserRole> {
    // AuthUser and create_hs256_token spell "Admin" and "User" as literals instead of reading this
    // table. A value changed here has to be changed there too, or a freshly minted legacy token no
    // longer matches in orx_user_authorize.
    static constexpr std::array<EnumEntry<UserRole>, 3> entries{{
        {UserRole::Admin, "Admin", "Admin"},
        {UserRole::User, "User", "User"},
        {UserRole::Service, "Service", "Service"},
    }};
};
// Evaluated by the compiler, so a table that fails the check stops the build instead of giving a
// wrong lookup at run time.
static_assert(enum_entries_distinct<UserRole>());

// End-user roles, held under the web client id KEYCLOAK_WEB_CLIENT_ID.
enum class KeycloakRole { Admin, User };
// The names have to stay equal to those of UserRole, because keycloak_authorize hands a UserRole's
// name to enum_from_name<KeycloakRole>. UserRole::Admin gives "Admin", which finds
// KeycloakRole::Admin and is then looked for in the token as "client_role:orx:web:admin".
// UserRole::Service has no namesake here, so in identity-server mode it counts as not held.
template <>
struct EnumTraits<KeycloakRole> {
    // create_rs256_token writes these values and AuthTokenKeycloak compares with them, both
    // through enum_value, so minting and checking follow a change here together. Tokens issued by
    // the identity server have to carry the same text.
    static constexpr std::array<EnumEntry<KeycloakRole>, 2> entries{{
        {KeycloakRole::Admin, "Admin", "client_role:orx:web:admin"},
        {KeycloakRole::User, "User", "client_role:orx:web:user"},
    }};
};
static_assert(enum_entries_distinct<KeycloakRole>());

// Client ids of the server's services, used as resources and audiences.
enum class BearerOnlyClient {
    ASSET,
    MODEL,
    EXECUTION_ENVIRONMENT,
    IAM,
    OPERATIONS,
    RESULTS,
    SCREENSHOT,
    SCHEDULER,
    TEST_CONFIG,
    // Shares its name with ServiceClient::SUT but not its value: "client:orx:service:sut" here,
    // "client:orx:s2s:sut" there. Taking the wrong enum compiles as long as only the text is
    // passed on, and then names another client.
    SUT
};
// The resource given to Authenticator::authorize is a plain text used directly as a key of
// "resource_access", so it has to be the value, such as "client:orx:service:asset", and not the
// name "ASSET".
template <>
struct EnumTraits<BearerOnlyClient> {
    static constexpr std::array<EnumEntry<BearerOnlyClient>, 10> entries{{
        {BearerOnlyClient::ASSET, "ASSET", "client:orx:service:asset"},
        {BearerOnlyClient::MODEL, "MODEL", "client:orx:service:model"},
        {BearerOnlyClient::EXECUTION_ENVIRONMENT, "EXECUTION_ENVIRONMENT",
         "client:orx:service:execution_environment"},
        {BearerOnlyClient::IAM, "IAM", "client:orx:service:iam"},
        {BearerOnlyClient::OPERATIONS, "OPERATIONS", "client:orx:service:operations"},
        {BearerOnlyClient::RESULTS, "RESULTS", "client:orx:service:results"},
        {BearerOnlyClient::SCREENSHOT, "SCREENSHOT", "client:orx:service:screenshot"},
        {BearerOnlyClient::SCHEDULER, "SCHEDULER", "client:orx:service:scheduler"},
        {BearerOnlyClient::TEST_CONFIG, "TEST_CONFIG", "client:orx:service:test_config"},
        {BearerOnlyClient::SUT, "SUT", "client:orx:service:sut"},
    }};
};
static_assert(enum_entries_distinct<BearerOnlyClient>());

// Client ids that have service accounts.
enum class ServiceClient {
    AGENT_REGISTRAR,
    AI_SERVER,
    EXEC_SERVICE,
    INTEGRATION_CLIENT,
    SUT,
    TEST_CONFIG_SERVICE
};
// The values cannot be worked out from the names: EXEC_SERVICE is "client:orx:s2s:execution", and
// INTEGRATION_CLIENT has "agent" where the other rows have "s2s". Read them through enum_value
// rather than building the text.
template <>
struct EnumTraits<ServiceClient> {
    static constexpr std::array<EnumEntry<ServiceClient>, 6> entries{{
        {ServiceClient::AGENT_REGISTRAR, "AGENT_REGISTRAR", "client:orx:s2s:agent_registrar"},
        {ServiceClient::AI_SERVER, "AI_SERVER", "client:orx:s2s:ai_server"},
        {ServiceClient::EXEC_SERVICE, "EXEC_SERVICE", "client:orx:s2s:execution"},
        {ServiceClient::INTEGRATION_CLIENT, "INTEGRATION_CLIENT", "client:orx:agent:integration"},
        {ServiceClient::SUT, "SUT", "client:orx:s2s:sut"},
        {ServiceClient::TEST_CONFIG_SERVICE, "TEST_CONFIG_SERVICE", "client:orx:s2s:test_config"},
    }};
};
static_assert(enum_entries_distinct<ServiceClient>());

// Fine-grained client roles, held under a resource's client id.
enum class ClientRole {
    // A manage role does not include the view role. keycloak_resource_access looks for one exact
    // text, so a token that holds only "client_role:orx:asset:manage" fails a check for
    // ASSET_VIEW. A caller that accepts either role has to list both; keycloak_authorize grants on
    // the first one held.
    ASSET_VIEW,
    ASSET_MANAGE,
    CONFIG_VIEW,
    COVERAGE_CONFIG_VIEW,
    COVERAGE_CONFIG_MANAGE,
    COVERAGE_REPORT_VIEW,
    // The only value without an action part: "client_role:orx:engine". Code that splits the texts
    // at the colons has to allow for three parts here and four elsewhere.
    ENGINE,
    ERROR_LOG_VIEW,
    ERROR_LOG_MANAGE,
    LOCK_MANAGE,
    EXECUTION_ENV_VIEW,
    EXECUTION_ENV_MANAGE,
    // A separate permission beside view and manage; a token with EXECUTION_ENV_MANAGE alone does
    // not pass a check for it.
    EXECUTION_ENV_GENERATE_SECRET,
    EXECUTION_STATUS_MANAGE,
    EXECUTION_STATUS_VIEW,
    CREDENTIALS_MANAGE,
    CREDENTIALS_VALIDATE,
    DEFECT_REPORT_VIEW,
    GROUP_MANAGE,
    GROUP_VIEW,
    JOURNEY_VIEW,
    JOURNEY_MANAGE,
    LICENSE_VIEW,
    LICENSE_MANAGE,
    MODEL_MANAGE,
    MODEL_VIEW,
    RUN_REPORT_VIEW,
    RUN_REPORT_MANAGE,
    RELEASE_INSIGHTS_VIEW,
    SCREENSHOT_VIEW,
    SCREENSHOT_MANAGE,
    SMTP_MANAGE,
    SMTP_VIEW,
    SYSTEM_STATUS_VIEW,
    SUT_VIEW,
    SUT_MANAGE,
    // Not covered by TASK_MANAGE or TASK_VIEW, since each role is matched by itself.
    TASK_CONTROL,
    TASK_VIEW,
    TASK_MANAGE,
    TAG_MANAGE,
    TAG_VIEW,
    TEST_CASE_VIEW,
    TEST_CASE_MANAGE,
    // Its value is under "test", as "client_role:orx:test:enact", and not under "test_case" or
    // "test_config" like its neighbours.
    TEST_ENACT,
    TEST_CONFIG_MANAGE,
    TEST_CONFIG_VIEW,
    TIMING_VIEW,
    USER_VIEW,
    USER_MANAGE
};
// These roles count only in identity-server mode and only when authorize gets a resource:
// keycloak_authorize then looks for the value under resource_access[resource]["roles"]. In legacy
// mode orx_authorize is not even given them, so an endpoint that lists client roles alone admits
// only service tokens there.
template <>
struct EnumTraits<ClientRole> {
    // The size has to change together with the enum and the rows. One row too many does not
    // compile, but a missing row is filled from an empty initialiser, which is no usable role.
    static constexpr std::array<EnumEntry<ClientRole>, 49> entries{{
        {ClientRole::ASSET_VIEW, "ASSET_VIEW", "client_role:orx:asset:view"},
        {ClientRole::ASSET_MANAGE, "ASSET_MANAGE", "client_role:orx:asset:manage"},
        {ClientRole::CONFIG_VIEW, "CONFIG_VIEW", "client_role:orx:configuration:view"},
        {ClientRole::COVERAGE_CONFIG_VIEW, "COVERAGE_CONFIG_VIEW",
         "client_role:orx:coverage_config:view"},
        {ClientRole::COVERAGE_CONFIG_MANAGE, "COVERAGE_CONFIG_MANAGE",
         "client_role:orx:coverage_config:manage"},
        {ClientRole::COVERAGE_REPORT_VIEW, "COVERAGE_REPORT_VIEW",
         "client_role:orx:coverage_report:view"},
        {ClientRole::ENGINE, "ENGINE", "client_role:orx:engine"},
        {ClientRole::ERROR_LOG_VIEW, "ERROR_LOG_VIEW", "client_role:orx:error_log:view"},
        {ClientRole::ERROR_LOG_MANAGE, "ERROR_LOG_MANAGE", "client_role:orx:error_log:manage"},
        {ClientRole::LOCK_MANAGE, "LOCK_MANAGE", "client_role:orx:lock:manage"},
        {ClientRole::EXECUTION_ENV_VIEW, "EXECUTION_ENV_VIEW",
         "client_role:orx:execution_environment:view"},
        {ClientRole::EXECUTION_ENV_MANAGE, "EXECUTION_ENV_MANAGE",
         "client_role:orx:execution_environment:manage"},
        {ClientRole::EXECUTION_ENV_GENERATE_SECRET, "EXECUTION_ENV_GENERATE_SECRET",
         "client_role:orx:execution_environment:generate_secret"},
        {ClientRole::EXECUTION_STATUS_MANAGE, "EXECUTION_STATUS_MANAGE",
         "client_role:orx:execution_status:manage"},
        {ClientRole::EXECUTION_STATUS_VIEW, "EXECUTION_STATUS_VIEW",
         "client_role:orx:execution_status:view"},
        {ClientRole::CREDENTIALS_MANAGE, "CREDENTIALS_MANAGE",
         "client_role:orx:credentials:manage"},
        {ClientRole::CREDENTIALS_VALIDATE, "CREDENTIALS_VALIDATE",
         "client_role:orx:credentials:validate"},
        {ClientRole::DEFECT_REPORT_VIEW, "DEFECT_REPORT_VIEW",
         "client_role:orx:defect_report:view"},
        {ClientRole::GROUP_MANAGE, "GROUP_MANAGE", "client_role:orx:group:manage"},
        {ClientRole::GROUP_VIEW, "GROUP_VIEW", "client_role:orx:group:view"},
        {ClientRole::JOURNEY_VIEW, "JOURNEY_VIEW", "client_role:orx:journey:view"},
        {ClientRole::JOURNEY_MANAGE, "JOURNEY_MANAGE", "client_role:orx:journey:manage"},
        {ClientRole::LICENSE_VIEW, "LICENSE_VIEW", "client_role:orx:license:view"},
        {ClientRole::LICENSE_MANAGE, "LICENSE_MANAGE", "client_role:orx:license:manage"},
        {ClientRole::MODEL_MANAGE, "MODEL_MANAGE", "client_role:orx:model:manage"},
        {ClientRole::MODEL_VIEW, "MODEL_VIEW", "client_role:orx:model:view"},
        {ClientRole::RUN_REPORT_VIEW, "RUN_REPORT_VIEW", "client_role:orx:run_report:view"},
        {ClientRole::RUN_REPORT_MANAGE, "RUN_REPORT_MANAGE", "client_role:orx:run_report:manage"},
        {ClientRole::RELEASE_INSIGHTS_VIEW, "RELEASE_INSIGHTS_VIEW",
         "client_role:orx:release_insights:view"},
        {ClientRole::SCREENSHOT_VIEW, "SCREENSHOT_VIEW", "client_role:orx:screenshot:view"},
        {ClientRole::SCREENSHOT_MANAGE, "SCREENSHOT_MANAGE", "client_role:orx:screenshot:manage"},
        {ClientRole::SMTP_MANAGE, "SMTP_MANAGE", "client_role:orx:smtp:manage"},
        {ClientRole::SMTP_VIEW, "SMTP_VIEW", "client_role:orx:smtp:view"},
        {ClientRole::SYSTEM_STATUS_VIEW, "SYSTEM_STATUS_VIEW",
         "client_role:orx:system_status:view"},
        {ClientRole::SUT_VIEW, "SUT_VIEW", "client_role:orx:sut:view"},
        {ClientRole::SUT_MANAGE, "SUT_MANAGE", "client_role:orx:sut:manage"},
        {ClientRole::TASK_CONTROL, "TASK_CONTROL", "client_role:orx:task:control"},
        {ClientRole::TASK_VIEW, "TASK_VIEW", "client_role:orx:task:view"},
        {ClientRole::TASK_MANAGE, "TASK_MANAGE", "client_role:orx:task:manage"},
        {ClientRole::TAG_MANAGE, "TAG_MANAGE", "client_role:orx:tag:manage"},
        {ClientRole::TAG_VIEW, "TAG_VIEW", "client_role:orx:tag:view"},
        {ClientRole::TEST_CASE_VIEW, "TEST_CASE_VIEW", "client_role:orx:test_case:view"},
        {ClientRole::TEST_CASE_MANAGE, "TEST_CASE_MANAGE", "client_role:orx:test_case:manage"},
        {ClientRole::TEST_ENACT, "TEST_ENACT", "client_role:orx:test:enact"},
        {ClientRole::TEST_CONFIG_MANAGE, "TEST_CONFIG_MANAGE",
         "client_role:orx:test_config:manage"},
        {ClientRole::TEST_CONFIG_VIEW, "TEST_CONFIG_VIEW", "client_role:orx:test_config:view"},
        {ClientRole::TIMING_VIEW, "TIMING_VIEW", "client_role:orx:timing:view"},
        {ClientRole::USER_VIEW, "USER_VIEW", "client_role:orx:user:view"},
        {ClientRole::USER_MANAGE, "USER_MANAGE", "client_role:orx:user:manage"},
    }};
};
// With so many similar rows a copied line is easily left unedited; this turns entries that are not
// distinct into a build error.
static_assert(enum_entries_distinct<ClientRole>());

// The realm role that marks an identity-server token as a service account's.
inline constexpr std::string_view kServiceAccountRealmRole = "realm_role:orx:service_account";

}  // namespace orx::utils
