#ifndef TARNWICK_STATES_H
#define TARNWICK_STATES_H

// The states the window, the worker and the gateway client share. Signals
// carry them as int; these are their names.

// Link states reported with gwConnectionStateChange.
enum GatewayState {
    gwDisconnected = 1,
    gwConnecting = 2,
    gwConnected = 3, // only between the connect acknowledgement and the login
    gwAuthenticating = 4,
    gwLoggedIn = 6,
    gwDisconnecting = 7,
};

// The window's user-interface states, kept as a number in uiState and read
// by the worker to learn whether a link is up.
enum class UiState : int {
    Incomplete = 0, // station callsign or frequency missing
    Ready = 1,      // device closed, may be opened
    Opening = 2,    // open request sent, no answer yet
    Open = 3,       // device open, no gateway link
    Connecting = 4, // connect request sent for a link command from the radio
    Linked = 5,
};

constexpr int uiStateNumber(UiState state)
{
    return static_cast<int>(state);
}

constexpr bool operator==(int number, UiState state)
{
    return number == uiStateNumber(state);
}

constexpr bool operator!=(int number, UiState state)
{
    return number != uiStateNumber(state);
}

#endif
