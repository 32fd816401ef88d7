defmodule Lineserv.Connection do
  @moduledoc """
  One client: a request per line, a reply per line.

    ping          pong
    version       the application's version
    file          the first line of priv/motd.txt, read on every request
    sha TEXT      the SHA-256 of TEXT in hex (crypto)
    lazy          a call into a module nothing else uses; says whether it was loaded before
    log TEXT      logs TEXT
    resolve HOST  HOST's first IPv4 address, through the runtime's resolver (a port program)
    spawn         runs a program of the runtime (epmd -names): its exit status and first line
    args          the plain arguments of the command line, and System.argv/0
    pid           the operating system's process ID of the runtime
  """
  require Logger

  def serve(socket) do
    case :gen_tcp.recv(socket, 0) do
      {:ok, line} ->
        :ok = :gen_tcp.send(socket, [reply(String.trim_trailing(line, "\n")), ?\n])
        serve(socket)

      {:error, _closed} ->
        :gen_tcp.close(socket)
    end
  end

  def reply("ping"), do: "pong"
  def reply("version"), do: "version: " <> Lineserv.version()

  def reply("file") do
    case File.read(Application.app_dir(:lineserv, "priv/motd.txt")) do
      {:ok, text} -> "file: " <> (text |> String.split("\n") |> hd())
      {:error, reason} -> "file: error #{reason}"
    end
  end

  def reply("sha " <> text), do: "sha: " <> Base.encode16(:crypto.hash(:sha256, text), case: :lower)

  def reply("lazy") do
    loaded = if :code.is_loaded(Lineserv.Lazy), do: "loaded before", else: "loaded now"
    "lazy: #{Lineserv.Lazy.answer()} (#{loaded})"
  end

  def reply("log " <> text) do
    Logger.info("client says: " <> text)
    "log: ok"
  end

  def reply("resolve " <> host) do
    case :inet.gethostbyname(String.to_charlist(host), :inet) do
      {:ok, {:hostent, _name, _aliases, :inet, 4, [address | _]}} -> "resolve: #{:inet.ntoa(address)}"
      {:error, reason} -> "resolve: error #{reason}"
    end
  end

  def reply("spawn") do
    epmd = Path.join([:code.root_dir(), "erts-#{:erlang.system_info(:version)}", "bin", "epmd"])

    # A program that could not be started exits too, with nothing to say: its first line tells.
    try do
      {output, status} = System.cmd(epmd, ["-names"], stderr_to_stdout: true)
      "spawn: epmd exited #{status}: " <> (output |> String.split("\n") |> hd())
    rescue
      error in ErlangError -> "spawn: error #{inspect(error.original)}"
    end
  end

  def reply("args") do
    plain = Enum.map(:init.get_plain_arguments(), &List.to_string/1)
    "args: plain #{inspect(plain)} argv #{inspect(System.argv())}"
  end

  def reply("pid"), do: "pid: " <> System.pid()
  def reply(other), do: "error: unknown request #{inspect(other)}"
end
