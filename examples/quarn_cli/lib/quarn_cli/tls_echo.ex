defmodule QuarnCli.TlsEcho do
  @moduledoc """
  A TLS 1.3 round trip over loopback: a server and a client with certificates made by
  `:public_key.pkix_test_data/1`, the client verifying the server's chain.
  """

  @doc "Sends `message` through a fresh TLS 1.3 connection; returns what came back and how."
  def round_trip(message) do
    {:ok, _} = Application.ensure_all_started(:ssl)
    chain = %{root: [key: key()], intermediates: [], peer: [key: key()]}

    %{server_config: server, client_config: client} =
      :public_key.pkix_test_data(%{server_chain: chain, client_chain: chain})

    common = [versions: [:"tlsv1.3"], active: false, mode: :binary]
    {:ok, listener} = :ssl.listen(0, common ++ [ip: {127, 0, 0, 1}, reuseaddr: true] ++ server)
    {:ok, {_, port}} = :ssl.sockname(listener)
    server_task = Task.async(fn -> serve_once(listener) end)

    {:ok, socket} =
      :ssl.connect(
        {127, 0, 0, 1},
        port,
        common ++ [verify: :verify_peer, server_name_indication: :disable] ++ client,
        10_000
      )

    :ok = :ssl.send(socket, message)
    {:ok, reply} = :ssl.recv(socket, 0, 10_000)
    {:ok, info} = :ssl.connection_information(socket, [:protocol, :selected_cipher_suite])
    :ssl.close(socket)
    :ok = Task.await(server_task, 10_000)
    :ssl.close(listener)
    %{reply: reply, protocol: info[:protocol], cipher: info[:selected_cipher_suite].cipher}
  end

  # On OTP 27 the P-256 chains of pkix_test_data/1 fail their own TLS 1.3 handshake
  # (unable_to_supply_acceptable_cert), on the GNU C library as on musl; RSA keys work there.
  defp key do
    if String.to_integer(System.otp_release()) >= 27,
      do: {:rsa, 2048, 65537},
      else: {:namedCurve, :secp256r1}
  end

  defp serve_once(listener) do
    {:ok, transport} = :ssl.transport_accept(listener, 10_000)
    {:ok, socket} = :ssl.handshake(transport, 10_000)
    {:ok, data} = :ssl.recv(socket, 0, 10_000)
    :ok = :ssl.send(socket, data)
    :ok
  end
end
